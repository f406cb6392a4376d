// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/imaging.h"
#include "imaging/large_buffer.h"
#include "merge/layout.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The merged picture made strip by strip, never whole: worker threads decode
// and scale the pictures' rows straight into a ring of strips, and the
// caller's thread takes the finished strips in order (to an encoder). Each
// picture is read top to bottom once; pictures are opened when their first
// rows are due and closed after their last.
namespace quiltora::merge {

class StripPipeline {
public:
    // Opens picture i's rows at its size on the canvas; called on a worker.
    using Opener = std::function<std::unique_ptr<imaging::PictureRows>(std::size_t index)>;
    // Takes `rows` finished rows of the canvas, `stride` bytes apart.
    using Consumer = std::function<void(std::uint32_t rows, const std::uint8_t* data, std::size_t stride)>;

    // `channels` is 3 or 4; `background` the gap colour (the first
    // `channels` bytes count). `lookaheadBytes` bounds the strips in flight;
    // by default (0) kHorizontalLookahead or kVerticalLookahead. Throws
    // MergeError when a worker thread cannot be created.
    StripPipeline(const MergePlan& plan, int channels, std::array<std::uint8_t, 4> background, Opener opener,
                  std::size_t lookaheadBytes = 0);
    ~StripPipeline();
    StripPipeline(const StripPipeline&) = delete;
    StripPipeline& operator=(const StripPipeline&) = delete;

    // Produces the canvas and hands it to `consumer` in strips, top to
    // bottom. Rethrows the first failure of any worker or of the consumer.
    void run(const Consumer& consumer);

    // Runs `task` on a worker, before any strip work. For encoders that
    // share the workers (parallel compression).
    void submit(std::function<void()> task);

    // Side by side, every picture advances with every strip, so a few strips
    // of lookahead keep both workers busy. One above the other, the next
    // picture can only be decoded ahead into the ring: it must hold most
    // of a picture for two to be decoded at once.
    static constexpr std::size_t kHorizontalLookahead = std::size_t{16} << 20;
    static constexpr std::size_t kVerticalLookahead = std::size_t{64} << 20;

private:
    struct Picture {
        std::uint32_t firstRow = 0; // canvas rows the picture covers
        std::uint32_t endRow = 0;
        std::size_t column = 0; // byte offset of its first pixel in a canvas row
        std::uint32_t nextStrip = 0;
        std::uint32_t lastStrip = 0;
        bool busy = false;
        bool active = false; // has rows on the canvas
        std::unique_ptr<imaging::PictureRows> rows;
    };
    struct Job {
        std::size_t picture = 0;
        std::uint32_t strip = 0;
    };

    void work();
    bool takeJob(Job& job);
    void runJob(const Job& job);
    void allocateStrip(std::uint32_t strip);
    std::uint8_t* slotOf(std::uint32_t strip);
    void fail(std::exception_ptr error);
    // Stops and joins the workers started so far.
    void stopWorkers();

    const MergePlan& m_plan;
    int m_channels;
    std::array<std::uint8_t, 4> m_background;
    Opener m_opener;
    bool m_horizontal;
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::size_t m_stride;
    std::uint32_t m_stripRows;
    std::uint32_t m_strips;
    std::uint32_t m_slots;
    imaging::LargeBuffer m_ring;          // m_slots strips; not cleared: every byte is drawn
    std::vector<std::uint32_t> m_pending; // jobs left per slot
    std::vector<Picture> m_pictures;

    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_stripReady;
    std::deque<std::function<void()>> m_tasks;
    std::uint32_t m_consumed = 0;
    bool m_stop = false;
    std::exception_ptr m_error;
    std::vector<std::thread> m_workers;
};

} // namespace quiltora::merge
