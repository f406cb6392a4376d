// SPDX-License-Identifier: GPL-3.0-or-later
#include "strip_pipeline.h"

#include "imaging/messages.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

namespace quiltora::merge {
namespace {

// Strips of about this many bytes: large enough that scheduling costs
// nothing, small enough that many fit in the lookahead.
constexpr std::size_t kStripBytes = std::size_t{2} << 20;
// A multiple of the tallest JPEG MCU, so JPEG strips hold whole MCU rows.
constexpr std::uint32_t kRowQuantum = 16;

// Assembles the merged canvas in horizontal strips on worker threads and hands them to a consumer
// from top to bottom. The constructor sizes the strips and a ring of slots, prepares the first
// slots and starts the workers. A worker takes a picture's next strip, decodes its rows straight
// into the slot and lowers that strip's pending count. run() waits for the count to reach zero,
// passes the slot on and prepares it for a later strip. m_mutex guards the shared progress, and
// the first error stops further strip jobs and is rethrown by run().
void fillPixels(std::uint8_t* target, std::size_t pixels, const std::array<std::uint8_t, 4>& colour,
                int channels) {
    if (channels == 4 && colour[0] == colour[1] && colour[1] == colour[2] && colour[2] == colour[3]) {
        std::memset(target, colour[0], pixels * 4);
        return;
    }
    for (std::size_t i = 0; i < pixels; ++i) {
        std::memcpy(target + i * static_cast<std::size_t>(channels), colour.data(),
                    static_cast<std::size_t>(channels));
    }
}

} // namespace

StripPipeline::StripPipeline(const MergePlan& plan, int channels, std::array<std::uint8_t, 4> background,
                             Opener opener, std::size_t lookaheadBytes)
    : m_plan(plan), m_channels(channels), m_background(background), m_opener(std::move(opener)),
      m_horizontal(plan.layout == Layout::Horizontal), m_width(plan.canvasWidth()),
      m_height(plan.canvasHeight()),
      m_stride(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(channels)) {
    // With a stride of 12000 bytes, 2 MiB holds 174 rows, rounded down to 160. A very wide canvas
    // would round to 0 and is raised to 16; a narrow one stops at 256.
    const std::size_t rowsFor = std::max<std::size_t>(1, kStripBytes / std::max<std::size_t>(m_stride, 1));
    m_stripRows = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(rowsFor / kRowQuantum * kRowQuantum, kRowQuantum, 256));
    // Rounds up, so a partial last strip counts; a canvas of height 0 has no strips.
    m_strips = (m_height + m_stripRows - 1) / m_stripRows;
    const std::size_t stripBytes = m_stride * m_stripRows;
    if (lookaheadBytes == 0) {
        lookaheadBytes = m_horizontal ? kHorizontalLookahead : kVerticalLookahead;
    }
    // At least three strips in flight, but never more than the canvas has
    // (and never none): a small canvas may have only one or two.
    const std::size_t wanted =
        std::max<std::size_t>(lookaheadBytes / std::max<std::size_t>(stripBytes, 1), 3);
    m_slots = static_cast<std::uint32_t>(std::min<std::size_t>(wanted, std::max<std::uint32_t>(m_strips, 1)));
    m_ring = imaging::LargeBuffer(stripBytes * m_slots);
    m_pending.assign(m_slots, 0);
    m_pictures.resize(plan.scaled.size());
    for (std::size_t i = 0; i < m_pictures.size(); ++i) {
        Picture& p = m_pictures[i];
        // A picture without pixels owes no rows. Leaving it inactive also keeps `endRow - 1` below
        // from wrapping at 0.
        p.active = plan.scaled[i] > 0 && plan.common > 0;
        if (!p.active) {
            continue;
        }
        // Side by side, a picture spans all rows and starts at a byte column; one above the other,
        // it owns a range of rows from column 0. endRow is exclusive: with 160-row strips, rows
        // 300 to 500 give strips 1 to 3.
        p.firstRow = m_horizontal ? 0 : plan.offsets[i];
        p.endRow = m_horizontal ? plan.common : plan.offsets[i] + plan.scaled[i];
        p.column =
            m_horizontal ? static_cast<std::size_t>(plan.offsets[i]) * static_cast<std::size_t>(channels) : 0;
        p.nextStrip = p.firstRow / m_stripRows;
        p.lastStrip = (p.endRow - 1) / m_stripRows;
    }
    if (m_horizontal) {
        // Pictures only ever write their own columns: the gaps are drawn once.
        const std::uint32_t rows = m_stripRows * m_slots;
        for (std::uint32_t row = 0; row < rows; ++row) {
            std::uint8_t* line = m_ring.get() + m_stride * row;
            // `x` is the byte where the previous picture ended. The offsets must ascend, or the
            // unsigned gap width `p.column - x` would wrap.
            std::size_t x = 0;
            for (const Picture& p : m_pictures) {
                if (p.active) {
                    fillPixels(line + x, (p.column - x) / static_cast<std::size_t>(channels), m_background,
                               channels);
                    x = p.column + static_cast<std::size_t>(plan.scaled[&p - m_pictures.data()]) *
                                       static_cast<std::size_t>(channels);
                }
            }
            fillPixels(line + x, (m_stride - x) / static_cast<std::size_t>(channels), m_background, channels);
        }
    }
    // No worker exists yet, so the counts can be set without the lock.
    for (std::uint32_t k = 0; k < m_slots; ++k) {
        allocateStrip(k);
    }
    // hardware_concurrency() may return 0 when the number is unknown; two workers are started even
    // then.
    const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
    m_workers.reserve(workers);
    try {
        for (unsigned i = 0; i < workers; ++i) {
            m_workers.emplace_back([this] { work(); });
        }
    } catch (const std::system_error& error) {
        // The destructor does not run for a half-built pipeline: the workers
        // already started are stopped here.
        stopWorkers();
        throw MergeError(imaging::message(QT_TRANSLATE_NOOP("quiltora", "无法创建合并所需的线程：%1"),
                                          {error.code().message()}));
    }
}

StripPipeline::~StripPipeline() {
    stopWorkers();
}

void StripPipeline::stopWorkers() {
    {
        // Setting the flag under the lock keeps a worker from missing the wake-up between its
        // check of m_stop and its wait. Tasks still queued are dropped.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_workReady.notify_all();
    for (auto& worker : m_workers) {
        worker.join();
    }
    m_workers.clear();
}

// Strips m_slots apart share a slot: with 5 slots, strips 3 and 8 do. The lookahead limit in
// takeJob keeps them from being in use together.
std::uint8_t* StripPipeline::slotOf(std::uint32_t strip) {
    return m_ring.get() + m_stride * m_stripRows * (strip % m_slots);
}

// Counts the jobs of a strip that is about to be filled; rows of a vertical
// canvas that no picture covers (the gaps) get the background now.
void StripPipeline::allocateStrip(std::uint32_t strip) {
    const std::uint32_t top = strip * m_stripRows;
    const std::uint32_t bottom = std::min(top + m_stripRows, m_height);
    std::uint32_t jobs = 0;
    for (const Picture& p : m_pictures) {
        // Must select the same pictures that will run a job for this strip: one too many and the
        // count never reaches zero, one too few and the strip is handed out unfinished.
        if (p.active && p.firstRow < bottom && p.endRow > top) {
            ++jobs;
        }
    }
    if (!m_horizontal) {
        std::uint8_t* slot = slotOf(strip);
        for (std::uint32_t row = top; row < bottom; ++row) {
            const bool covered = std::any_of(m_pictures.begin(), m_pictures.end(), [row](const Picture& p) {
                return p.active && row >= p.firstRow && row < p.endRow;
            });
            if (!covered) {
                fillPixels(slot + m_stride * (row - top), m_width, m_background, m_channels);
            }
        }
    }
    // A strip made of gap alone gets 0 and is ready at once.
    m_pending[strip % m_slots] = jobs;
}

// Queued tasks go ahead of strip jobs and still run after an error; an exception from one reaches
// run() through fail().
void StripPipeline::submit(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_workReady.notify_one();
}

void StripPipeline::fail(std::exception_ptr error) {
    {
        std::lock_guard lock(m_mutex);
        // Later errors are often consequences of the first, so they are dropped.
        if (!m_error) {
            m_error = std::move(error);
        }
    }
    m_workReady.notify_all();
    m_stripReady.notify_all();
}

// The job due first: the lowest strip any free picture still owes, within
// the lookahead. Called with the lock held.
bool StripPipeline::takeJob(Job& job) {
    // Strips from m_consumed up to this limit have a slot of their own. With 3 consumed and 5
    // slots, strip 7 may be filled, but strip 8 would overwrite strip 3.
    const std::uint32_t limit = m_consumed + m_slots;
    std::size_t best = m_pictures.size();
    for (std::size_t i = 0; i < m_pictures.size(); ++i) {
        const Picture& p = m_pictures[i];
        // `busy` keeps a picture with one worker at a time, so its rows are read in order.
        if (!p.active || p.busy || p.nextStrip > p.lastStrip || p.nextStrip >= limit) {
            continue;
        }
        if (best == m_pictures.size() || p.nextStrip < m_pictures[best].nextStrip) {
            best = i;
        }
    }
    if (best == m_pictures.size()) {
        return false;
    }
    m_pictures[best].busy = true;
    job.picture = best;
    job.strip = m_pictures[best].nextStrip;
    return true;
}

void StripPipeline::runJob(const Job& job) {
    Picture& p = m_pictures[job.picture];
    // Opened on the picture's first job, outside the lock; `busy` keeps other workers away from
    // `rows`.
    if (!p.rows) {
        p.rows = m_opener(job.picture);
    }
    const std::uint32_t top = job.strip * m_stripRows;
    // Cuts the strip to the picture's own rows: for rows 300 to 500 and strip 1 (160 to 320), it
    // reads 20 rows into the slot from its row 140.
    const std::uint32_t from = std::max(top, p.firstRow);
    const std::uint32_t to = std::min(top + m_stripRows, p.endRow);
    p.rows->read(to - from, slotOf(job.strip) + m_stride * (from - top) + p.column, m_stride);
}

void StripPipeline::work() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (!m_tasks.empty()) {
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
                fail(std::current_exception());
            }
            lock.lock();
            continue;
        }
        Job job;
        if (!m_error && takeJob(job)) {
            lock.unlock();
            bool ok = true;
            try {
                runJob(job);
            } catch (...) {
                ok = false;
                fail(std::current_exception());
            }
            std::unique_ptr<imaging::PictureRows> finished;
            lock.lock();
            // The picture stays busy and the strip's count stays up, so the incomplete strip is
            // never handed out; run() leaves through m_error instead.
            if (!ok) {
                continue;
            }
            Picture& p = m_pictures[job.picture];
            p.busy = false;
            ++p.nextStrip;
            if (p.nextStrip > p.lastStrip) {
                finished = std::move(p.rows);
            }
            if (--m_pending[job.strip % m_slots] == 0) {
                m_stripReady.notify_all();
            }
            // The picture is free again, and its next strip may be due for any waiting worker.
            m_workReady.notify_all();
            if (finished) {
                // The decoder's buffers go as soon as its last row is out.
                lock.unlock();
                finished.reset();
                lock.lock();
            }
            continue;
        }
        // The lock is held from the checks above to this wait, so no wake-up is lost; after
        // waking, the loop checks everything again.
        m_workReady.wait(lock);
    }
}

void StripPipeline::run(const Consumer& consumer) {
    for (std::uint32_t k = 0; k < m_strips; ++k) {
        {
            std::unique_lock lock(m_mutex);
            // An error must end the wait too, since the strip's count may then never reach zero.
            m_stripReady.wait(lock, [&] { return m_error || m_pending[k % m_slots] == 0; });
            if (m_error) {
                std::rethrow_exception(m_error);
            }
        }
        const std::uint32_t rows = std::min(m_stripRows, m_height - k * m_stripRows);
        try {
            // Runs on the caller's thread without the lock. The slot stays untouched meanwhile,
            // because m_consumed has not moved yet.
            consumer(rows, slotOf(k), m_stride);
        } catch (...) {
            // Recorded as well as rethrown, so that the workers take no more strips.
            fail(std::current_exception());
            throw;
        }
        {
            std::lock_guard lock(m_mutex);
            // Both steps belong under one lock: raising m_consumed opens strip k + m_slots to
            // takeJob, and its count and background must be in place before a worker gets there.
            ++m_consumed;
            if (k + m_slots < m_strips) {
                allocateStrip(k + m_slots);
            }
        }
        // Wakes workers that found every remaining strip beyond the lookahead.
        m_workReady.notify_all();
    }
}

} // namespace quiltora::merge
