// SPDX-License-Identifier: GPL-3.0-or-later
#include "merger.h"

#include "imaging/area_reducer.h"
#include "imaging/bmp_writer.h"
#include "imaging/jpeg_codec.h"
#include "imaging/messages.h"
#include "imaging/png_writer.h"
#include "imaging/tiff_writer.h"
#include "imaging/webp_writer.h"
#include "merge/strip_pipeline.h"
#include "platform/replace_file.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quiltora::merge {
namespace {

using imaging::Alpha;
using imaging::ImagingError;
using imaging::PictureHeader;

// Joins pictures into one canvas, encoded to memory or to a file, and renders previews and single
// pictures for display. Both merge functions run prepare, which settles the encoder, headers and
// plan, then encodeMerge, which drives streamMerge: the pipeline reads rows, ObservedRows shows
// them to the side-view reducers, and the format's writer takes the finished strips. SideViewMaker
// hands its images to the outcome after the writer has finished. renderPreview reuses those images
// where size and format match and decodes the other pictures. A MergeMonitor, which may be null,
// carries progress out and a cancel in.
const EncoderInfo& encoderFor(const std::string& mimeType) {
    EncoderId id{};
    const int index = FindEncoder(mimeType, id);
    if (index < 0) {
        throw MergeError(
            imaging::message(QT_TRANSLATE_NOOP("quiltora", "没有可用于 %1 的编码器"), {mimeType}));
    }
    return installedEncoders()[static_cast<std::size_t>(index)];
}

// What one merge carries from prepare through the encoding. The outcome is filled in place and
// moved out at the end. A null monitor means neither progress nor cancelling.
struct Prepared {
    MergeOutcome outcome;
    const EncoderInfo* encoder = nullptr;
    bool transparent = false;
    SideViewRequest views;
    MergeMonitor* monitor = nullptr;

    void checkCancelled() const {
        if (monitor != nullptr) {
            monitor->throwIfCancelled();
        }
    }
};

// Makes the checks that need only the pictures' headers. The order decides which error is reported
// when several apply: an unknown output type first, then an empty list, an unreadable header, a
// plan over the limit, and last a canvas the format cannot take.
Prepared prepare(std::span<const std::filesystem::path> pictures, const MergeSettings& settings,
                 const std::string& outputMimeType, const SideViewRequest& views, MergeMonitor* monitor) {
    Prepared p;
    p.monitor = monitor;
    p.checkCancelled();
    // The formats with an alpha channel get a transparent background.
    p.transparent = outputMimeType == kMimePng || outputMimeType == kMimeWebp || outputMimeType == kMimeTiff;
    p.encoder = &encoderFor(outputMimeType);
    if (pictures.empty()) {
        throw MergeError(imaging::message(kEmptyListMessage));
    }
    p.outcome.pictures.assign(pictures.begin(), pictures.end());
    std::vector<PictureSize> sizes;
    sizes.reserve(pictures.size());
    for (const auto& path : pictures) {
        p.checkCancelled();
        // The headers, the sizes and the plan's vectors all share the index of the picture list,
        // so a picture listed twice has its own entry in each.
        p.outcome.headers.push_back(imaging::readHeader(path));
        sizes.push_back({p.outcome.headers.back().width, p.outcome.headers.back().height});
    }
    // A negative gap counts as none. Converted straight to unsigned, -1 would become 4294967295
    // and break the limit at the first picture.
    const auto gap = static_cast<std::uint32_t>(std::max(settings.gap, 0));
    p.outcome.plan = planMerge(sizes, settings.layout, gap);
    imaging::checkEncodable(p.encoder->format, p.outcome.plan.canvasWidth(), p.outcome.plan.canvasHeight());
    p.views = views;
    // Progress is measured in canvas rows, and is set up only once the plan has passed its checks.
    if (monitor != nullptr) {
        monitor->planned(pictures.size(), p.outcome.plan.canvasHeight());
    }
    return p;
}

// Names the first of `pictures` that no longer decodes, if any: a decoding
// failure surfaces only while pixels flow, without the file behind it.
void throwForBrokenPicture(std::span<const std::filesystem::path> pictures) {
    // Decodes the pictures one after another until one fails, a cost paid only after an encoding
    // failure. A normal return means that each of them decoded, and the caller then rethrows its
    // own error.
    for (const auto& path : pictures) {
        if (!imaging::decodesCleanly(path)) {
            throw ImagingError(
                imaging::message(QT_TRANSLATE_NOOP("quiltora", "无法读取图片：%1（%2）"),
                                 {imaging::displayPath(path),
                                  imaging::message(QT_TRANSLATE_NOOP("quiltora", "文件已损坏或不完整"))}));
        }
    }
}

// Picture rows on their way into the canvas, also handed to the reducers of
// the picture's side views.
class ObservedRows final : public imaging::PictureRows {
public:
    // `thumbnail`, one of `reducers` or null, is handed to `done` once the
    // picture's last row has passed.
    ObservedRows(std::unique_ptr<PictureRows> rows, std::vector<imaging::AreaReducer*> reducers,
                 const imaging::AreaReducer* thumbnail, std::function<void(const QImage&)> done)
        : PictureRows(rows->width(), rows->height(), rows->channels()), m_rows(std::move(rows)),
          m_reducers(std::move(reducers)), m_thumbnail(thumbnail), m_done(std::move(done)) {}

    // Reads into the caller's buffer first and lets the reducers take the same rows from there, so
    // the picture is decoded once for the canvas and its views. The thumbnail callback runs on the
    // thread that made the last read.
    void read(std::uint32_t count, std::uint8_t* target, std::size_t stride) override {
        m_rows->read(count, target, stride);
        for (imaging::AreaReducer* reducer : m_reducers) {
            reducer->addRows(count, target, stride);
        }
        m_read += count;
        if (m_thumbnail != nullptr && m_done && m_read >= height()) {
            m_done(m_thumbnail->result());
            // Cleared so that a further read, even of zero rows, cannot report the thumbnail
            // twice.
            m_done = nullptr;
        }
    }

private:
    // Takes over the constructor's argument only after the base class has read the size and
    // channels from it, because bases are initialised before members.
    std::unique_ptr<PictureRows> m_rows;
    // Not owned: they point into SideViewMaker's m_pictures, which must outlive these rows.
    std::vector<imaging::AreaReducer*> m_reducers;
    const imaging::AreaReducer* m_thumbnail;
    std::function<void(const QImage&)> m_done;
    std::uint64_t m_read = 0;
};

// The side views of one merge in the making. Each picture's reducers are fed
// by whichever worker reads its rows, one at a time; the results are taken
// once the canvas is complete.
class SideViewMaker {
public:
    // Gives a picture a reducer only where the wanted size is not empty and AreaReducer::fits
    // accepts it for the picture's size on the canvas. A view without a reducer comes out of
    // deliver as a null image.
    SideViewMaker(const MergeOutcome& outcome, const SideViewRequest& request, int channels)
        : m_thumbnailDone(request.thumbnailDone) {
        const MergePlan& plan = outcome.plan;
        // Sized once and not resized later, since observe hands out pointers into its elements.
        m_pictures.resize(plan.scaled.size());
        if (request.previewSize) {
            m_previewSize = request.previewSize(plan.canvasWidth(), plan.canvasHeight());
        }
        const QSize thumbnail = request.thumbnailSize;
        for (std::size_t i = 0; i < plan.scaled.size(); ++i) {
            const std::uint32_t w = plan.pictureWidth(i), h = plan.pictureHeight(i);
            const auto wanted = [&](QSize size) {
                return !size.isEmpty() &&
                       imaging::AreaReducer::fits(w, h, static_cast<std::uint32_t>(size.width()),
                                                  static_cast<std::uint32_t>(size.height()));
            };
            // The request's list may be shorter than the picture list; pictures past its end get
            // no thumbnail.
            if (i < request.thumbnails.size() && request.thumbnails[i] && wanted(thumbnail)) {
                m_pictures[i].thumbnail.emplace(w, h, thumbnail.width(), thumbnail.height(), channels);
            }
            if (!m_previewSize.isEmpty()) {
                // renderPreview places its parts with the same function, so a part made here has
                // exactly the size of the place it is copied to.
                const QSize part = previewPlace(plan, m_previewSize, i).size();
                if (wanted(part)) {
                    m_pictures[i].preview.emplace(w, h, part.width(), part.height(), channels);
                }
            }
        }
    }

    // Wraps a picture's rows so that its reducers see them. Rows without a reducer are returned as
    // they came and cost nothing extra.
    std::unique_ptr<imaging::PictureRows> observe(std::size_t index,
                                                  std::unique_ptr<imaging::PictureRows> rows) {
        std::vector<imaging::AreaReducer*> reducers;
        for (auto* reducer : {&m_pictures[index].thumbnail, &m_pictures[index].preview}) {
            if (reducer->has_value()) {
                reducers.push_back(&**reducer);
            }
        }
        if (reducers.empty()) {
            return rows;
        }
        const imaging::AreaReducer* thumbnail =
            m_pictures[index].thumbnail ? &*m_pictures[index].thumbnail : nullptr;
        std::function<void(const QImage&)> done;
        if (m_thumbnailDone) {
            // Holds this, so the maker must neither move nor go away while the rows are in use.
            done = [this, index](const QImage& image) { m_thumbnailDone(index, image); };
        }
        return std::make_unique<ObservedRows>(std::move(rows), std::move(reducers), thumbnail,
                                              std::move(done));
    }

    // Hands the finished views to `outcome`.
    void deliver(MergeOutcome& outcome) const {
        // Null images first, so that both lists have one entry per picture and index i means the
        // same picture as in the plan.
        outcome.thumbnails.assign(m_pictures.size(), QImage());
        outcome.previewParts.assign(m_pictures.size(), QImage());
        outcome.previewSize = m_previewSize;
        for (std::size_t i = 0; i < m_pictures.size(); ++i) {
            if (m_pictures[i].thumbnail) {
                outcome.thumbnails[i] = m_pictures[i].thumbnail->result();
            }
            if (m_pictures[i].preview) {
                outcome.previewParts[i] = m_pictures[i].preview->result();
            }
        }
    }

private:
    struct Views {
        std::optional<imaging::AreaReducer> thumbnail;
        std::optional<imaging::AreaReducer> preview;
    };
    std::vector<Views> m_pictures;
    QSize m_previewSize;
    std::function<void(std::size_t, const QImage&)> m_thumbnailDone;
};

// The zlib level of PNG output. With per-row filters, level 4 gives files
// about 4-7% larger than level 6 in a fifth of the time (measured on the
// benchmark's photographs); level 1-2 would give 11-14%.
constexpr int kPngLevel = 4;

// The canvas is produced in strips on worker threads and encoded as the
// strips come, so no full-size picture ever exists, whatever the format.
void streamMerge(Prepared& p, int quality, const imaging::EncodeTarget& target) {
    const MergePlan& plan = p.outcome.plan;
    // Four channels go with kept alpha and a transparent background, three with alpha flattened
    // over white and a white background. The pipeline, the opened rows and the reducers must all
    // work with the same count.
    const int channels = p.transparent ? 4 : 3;
    const std::array<std::uint8_t, 4> background = p.transparent
                                                       ? std::array<std::uint8_t, 4>{0, 0, 0, 0}
                                                       : std::array<std::uint8_t, 4>{255, 255, 255, 255};
    const Alpha alpha = p.transparent ? Alpha::Keep : Alpha::OverWhite;
    // Declared before the pipeline and therefore destroyed after it, as the rows the pipeline
    // opens point into the maker.
    SideViewMaker views(p.outcome, p.views, channels);
    // Checked before each strip is encoded: a cancel stops the workers and
    // the encoder within one strip.
    const auto take = [&p](std::uint32_t rows, const auto& encode) {
        p.checkCancelled();
        encode();
        // Counted after encode returns, so a strip whose encoding throws is not reported as done.
        if (p.monitor != nullptr) {
            p.monitor->advance(rows);
        }
    };
    // Each picture is opened at its scaled size, so the rows arrive ready for the canvas and the
    // reducers see scaled rows too.
    StripPipeline pipeline(plan, channels, background, [&](std::size_t i) {
        return views.observe(i, imaging::openRows(p.outcome.pictures[i], p.outcome.headers[i],
                                                  plan.pictureWidth(i), plan.pictureHeight(i), alpha));
    });
    // Every branch keeps the same order: the writer learns the canvas size, run delivers the
    // strips, and finish closes the output. An exception from run, a cancel included, skips
    // finish.
    if (p.encoder->format == imaging::OutputFormat::Jpeg) {
        imaging::JpegEncoder encoder(target.fd, target.memory, plan.canvasWidth(), plan.canvasHeight(),
                                     quality);
        pipeline.run([&](std::uint32_t rows, const std::uint8_t* data, std::size_t stride) {
            take(rows, [&] { encoder.writeRows(rows, data, stride); });
        });
        encoder.finish();
    } else if (p.encoder->format == imaging::OutputFormat::Webp) {
        // WebpWriter holds the whole canvas at four bytes a pixel, so 10000 x 8000 takes 320 MB.
        // Its encoding happens in finish, after the last strip has been counted as progress.
        imaging::WebpWriter writer(target.fd, target.memory, plan.canvasWidth(), plan.canvasHeight(),
                                   quality);
        pipeline.run([&](std::uint32_t rows, const std::uint8_t* data, std::size_t stride) {
            take(rows, [&] { writer.writeRows(rows, data, stride, channels); });
        });
        writer.finish();
    } else if (p.encoder->format == imaging::OutputFormat::Bmp) {
        imaging::BmpWriter writer(target.fd, target.memory, plan.canvasWidth(), plan.canvasHeight());
        pipeline.run([&](std::uint32_t rows, const std::uint8_t* data, std::size_t stride) {
            take(rows, [&] { writer.writeRows(rows, data, stride); });
        });
        writer.finish();
    } else if (p.encoder->format == imaging::OutputFormat::Tiff) {
        imaging::TiffWriter writer(target.fd, target.memory, plan.canvasWidth(), plan.canvasHeight(),
                                   channels);
        pipeline.run([&](std::uint32_t rows, const std::uint8_t* data, std::size_t stride) {
            take(rows, [&] { writer.writeRows(rows, data, stride); });
        });
        writer.finish();
    } else {
        // Takes any format not matched above. The writer runs tasks through the pipeline's submit,
        // so it is declared after the pipeline and destroyed before it.
        imaging::PngWriter writer(target.fd, target.memory, plan.canvasWidth(), plan.canvasHeight(),
                                  kPngLevel,
                                  [&](std::function<void()> task) { pipeline.submit(std::move(task)); });
        pipeline.run([&](std::uint32_t rows, const std::uint8_t* data, std::size_t stride) {
            take(rows, [&] { writer.writeRows(rows, data, stride); });
        });
        writer.finish();
    }
    // Reached only when the writer has finished. A failed or cancelled merge delivers no views
    // here, though thumbnailDone may already have been called for some pictures.
    views.deliver(p.outcome);
}

// Encodes the merge. A picture that turns out unreadable while pixels flow
// is named by its reader; for any other failure the pictures are checked
// so that a broken one is named rather than a symptom.
void encodeMerge(Prepared& p, int quality, const imaging::EncodeTarget& target) {
    try {
        streamMerge(p, quality, target);
    } catch (const imaging::PictureError&) {
        throw;
    } catch (const ImagingError& error) {
        // A cancel does not come this way: MergeCancelled is a MergeError, not an ImagingError, so
        // the pictures are not decoded again for it.
        throwForBrokenPicture(p.outcome.pictures);
        throw;
    }
}

constexpr const char* kNotARegularFile = QT_TRANSLATE_NOOP("quiltora", "不是普通文件");

// A path as messages show it: absolute where it can be made so.
std::string shownPath(const std::filesystem::path& path) {
    std::error_code ec;
    // A relative path needs the current directory; where that cannot be had, the error code is set
    // and the path is shown as given.
    const auto full = std::filesystem::absolute(path, ec);
    return imaging::displayPath(ec ? path : full);
}

std::string fileError(const std::filesystem::path& path, const std::string& reason) {
    return imaging::message(QT_TRANSLATE_NOOP("quiltora", "无法创建文件 %1：%2"), {shownPath(path), reason});
}

// The system's refusal to create or replace `path`, as the user reads it.
[[noreturn]] void throwFileFailure(const std::filesystem::path& path, const platform::FileFailure& failure) {
    // This kind gets a translated reason; the others use the failure's own text.
    if (failure.kind() == platform::FileFailure::Kind::NotRegularFile) {
        throw MergeError(fileError(path, imaging::message(kNotARegularFile)));
    }
    throw MergeError(fileError(path, failure.what()));
}

// The file a merge is saved into: a new file that replaces the target only
// when everything is written (platform::ReplacementFile), its failures
// named after the target the user gave.
class AtomicFile {
public:
    explicit AtomicFile(const std::filesystem::path& target) : m_shown(target), m_file(open(target)) {}

    int fd() const { return m_file->fd(); }

    void commit() {
        try {
            m_file->commit();
        } catch (const platform::FileFailure& failure) {
            throwFileFailure(m_shown, failure);
        }
    }

    // The encoder reports a failed write without its cause. Called after an
    // encoding failure: when the file cannot take more bytes (a full disk, a
    // quota, a failing device), throws the cause with the target's name.
    void throwIfUnwritable() const {
        try {
            m_file->throwIfUnwritable();
        } catch (const platform::FileFailure& failure) {
            throwFileFailure(m_shown, failure);
        }
    }

private:
    // Static, as it runs while the members are still being initialised, and it names the target
    // from its argument. Nothing is returned after the catch because throwFileFailure does not
    // return.
    static std::unique_ptr<platform::ReplacementFile> open(const std::filesystem::path& target) {
        try {
            return std::make_unique<platform::ReplacementFile>(target);
        } catch (const platform::FileFailure& failure) {
            throwFileFailure(target, failure);
        }
    }

    std::filesystem::path m_shown; // the name the user gave, for messages
    std::unique_ptr<platform::ReplacementFile> m_file;
};

} // namespace

MergeCancelled::MergeCancelled()
    : MergeError(imaging::message(QT_TRANSLATE_NOOP("quiltora", "拼图已取消"))) {}

// An estimate from the share of canvas rows, rounded down: with 4 pictures and 600 of 1000 rows
// done it gives 600 * 4 / 1000 = 2. A total of zero gives 0 instead of a division by zero, and the
// clamp keeps the result from passing the number of pictures.
std::size_t MergeMonitor::picturesDone() const noexcept {
    const std::uint64_t total = rowsTotal();
    if (total == 0) {
        return 0;
    }
    const std::uint64_t done = std::min(rowsDone(), total);
    return static_cast<std::size_t>(done * pictures() / total);
}

void MergeMonitor::planned(std::size_t pictures, std::uint64_t rows) noexcept {
    // Relaxed stores set no order between the three values, so another thread may briefly see old
    // and new ones mixed; picturesDone clamps for that.
    m_rowsDone.store(0, std::memory_order_relaxed);
    m_rowsTotal.store(rows, std::memory_order_relaxed);
    m_pictures.store(pictures, std::memory_order_relaxed);
}

void MergeMonitor::throwIfCancelled() const {
    if (cancelled()) {
        throw MergeCancelled();
    }
}

MergeOutcome MergeToStream(std::span<const std::filesystem::path> pictures, const MergeSettings& settings,
                           const std::string& outputMimeType, MergedCopy& copy, const SideViewRequest& views,
                           MergeMonitor* monitor) {
    // Encoded straight into the copy: a window merging again reuses the
    // memory of its last picture instead of growing a new buffer.
    copy.clear();
    Prepared p = prepare(pictures, settings, outputMimeType, views, monitor);
    try {
        encodeMerge(p, settings.quality, {.fd = -1, .memory = &copy});
    } catch (...) {
        // The encoder may have appended part of the output already; any failure, a cancel
        // included, leaves the copy empty.
        copy.clear();
        throw;
    }
    // A member of a local is not moved implicitly; without std::move the whole outcome would be
    // copied.
    return std::move(p.outcome);
}

MergeOutcome MergeToFile(std::span<const std::filesystem::path> pictures, const MergeSettings& settings,
                         const std::string& outputMimeType, const std::filesystem::path& target,
                         const SideViewRequest& views, MergeMonitor* monitor) {
    // Opened before prepare, so a target that cannot be created is reported before any picture is
    // read.
    AtomicFile file(target);
    Prepared p = prepare(pictures, settings, outputMimeType, views, monitor);
    try {
        encodeMerge(p, settings.quality, {.fd = file.fd(), .memory = nullptr});
    } catch (const ImagingError&) {
        // Asked first, so a full disk is reported with the target's name even when encodeMerge
        // blamed a picture. If the file can still be written, the original error goes on.
        file.throwIfUnwritable();
        throw;
    }
    // The last moment a cancel still leaves the target as it was.
    p.checkCancelled();
    file.commit();
    return std::move(p.outcome);
}

// Maps a picture's span on the canvas to pixels of a preview of `size`; across the joining
// direction it fills the preview. An empty size, an index past the end or a span that shrinks to
// nothing gives an empty rectangle, which callers must skip.
QRect previewPlace(const MergePlan& plan, QSize size, std::size_t index) {
    if (size.isEmpty() || index >= plan.scaled.size()) {
        return {};
    }
    const bool horizontal = plan.layout == Layout::Horizontal;
    const double canvasAlong = horizontal ? plan.canvasWidth() : plan.canvasHeight();
    const int along = horizontal ? size.width() : size.height();
    const int across = horizontal ? size.height() : size.width();
    // Both edges are scaled and cut down to whole pixels, rather than the length. On a canvas of
    // 200 shown at 99, offset 100 and extent 50 give 49 to 74, so 25 pixels. Without a gap, a
    // picture's end is computed from the same number as the next one's start, so neighbours
    // neither overlap nor leave a seam.
    const auto start = static_cast<int>(plan.offsets[index] * along / canvasAlong);
    const auto end = static_cast<int>((plan.offsets[index] + plan.scaled[index]) * along / canvasAlong);
    const int extent = std::min(end, along) - start;
    if (extent <= 0) {
        return {};
    }
    return horizontal ? QRect(start, 0, extent, across) : QRect(0, start, across, extent);
}

QImage renderPreview(const MergeOutcome& outcome, QSize size) {
    if (size.isEmpty() || outcome.pictures.empty()) {
        return {};
    }
    const MergePlan& plan = outcome.plan;
    QImage preview(size, QImage::Format_RGB888);
    if (preview.isNull()) {
        throw ImagingError(imaging::message(QT_TRANSLATE_NOOP("quiltora", "内存不足，无法生成预览")));
    }
    // Gaps between pictures, and places too small to draw, stay white.
    preview.fill(Qt::white);
    // Each picture fills its own place in the preview: from the part the
    // merge made, or decoded reduced on every core.
    const bool partsFit = size == outcome.previewSize && outcome.previewParts.size() == plan.scaled.size();
    // Taken once, before the workers start, because bits() may detach the image. The workers then
    // write through plain pointers, each into its own picture's place.
    std::uint8_t* const base = preview.bits();
    const auto stride = static_cast<std::size_t>(preview.bytesPerLine());
    std::vector<std::size_t> toDecode;
    for (std::size_t i = 0; i < plan.scaled.size(); ++i) {
        const QRect place = previewPlace(plan, size, i);
        if (place.isEmpty()) {
            continue;
        }
        const QImage* part = partsFit ? &outcome.previewParts[i] : nullptr;
        // A null part, left where no reducer was made, has size 0x0 and so fails the size test. A
        // part in another pixel format cannot be copied as three bytes a pixel, so that picture is
        // decoded over white instead.
        if (part == nullptr || part->size() != place.size() || part->format() != QImage::Format_RGB888) {
            toDecode.push_back(i);
            continue;
        }
        const auto rowBytes = static_cast<std::size_t>(place.width()) * 3;
        for (int y = 0; y < place.height(); ++y) {
            std::memcpy(base + stride * static_cast<std::size_t>(place.y() + y) +
                            static_cast<std::size_t>(place.x()) * 3,
                        part->constScanLine(y), rowBytes);
        }
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto work = [&] {
        // Each fetch of next claims one entry, so no picture is decoded twice and quick workers
        // take more of the list.
        for (std::size_t k = next++; k < toDecode.size(); k = next++) {
            const std::size_t i = toDecode[k];
            const QRect place = previewPlace(plan, size, i);
            try {
                const auto rows = imaging::openRows(
                    outcome.pictures[i], outcome.headers[i], static_cast<std::uint32_t>(place.width()),
                    static_cast<std::uint32_t>(place.height()), Alpha::OverWhite);
                rows->read(static_cast<std::uint32_t>(place.height()),
                           base + stride * static_cast<std::size_t>(place.y()) +
                               static_cast<std::size_t>(place.x()) * 3,
                           stride);
            } catch (...) {
                // An exception leaving a thread would end the program, so the first is kept for
                // the caller. The workers still go through the rest of the list.
                const std::lock_guard lock(failureLock);
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        }
    };
    if (!toDecode.empty()) {
        // hardware_concurrency may return 0, hence the floor of one. With 8 cores and 5 pictures
        // there are 5 workers: 4 threads and the calling one.
        const std::size_t workers =
            std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), toDecode.size());
        // Leaving this block joins the threads, so failure and the pixels can be read below
        // without the lock.
        std::vector<std::jthread> threads;
        for (std::size_t k = 1; k < workers; ++k) {
            threads.emplace_back(work);
        }
        work();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return preview;
}

namespace {

// Decodes one picture at exactly `size`, with transparency laid over white. An empty size gives a
// null image without touching the file.
QImage render(const std::filesystem::path& path, QSize size, imaging::Rendition rendition) {
    if (size.isEmpty()) {
        return {};
    }
    const PictureHeader header = imaging::readHeader(path);
    QImage picture(size, QImage::Format_RGB888);
    if (picture.isNull()) {
        throw ImagingError(imaging::message(QT_TRANSLATE_NOOP("quiltora", "内存不足，无法生成图片")));
    }
    const auto rows =
        imaging::openRows(path, header, static_cast<std::uint32_t>(size.width()),
                          static_cast<std::uint32_t>(size.height()), Alpha::OverWhite, rendition);
    // QImage pads its lines to a multiple of four bytes: a width of 5 holds 15 bytes of pixels but
    // steps by 16, so the stride must come from the image.
    rows->read(static_cast<std::uint32_t>(size.height()), picture.bits(),
               static_cast<std::size_t>(picture.bytesPerLine()));
    return picture;
}

} // namespace

QImage renderPicture(const std::filesystem::path& path, QSize size) {
    return render(path, size, imaging::Rendition::Picture);
}

QImage renderTile(const std::filesystem::path& path, QSize size) {
    return render(path, size, imaging::Rendition::TileThumbnail);
}

} // namespace quiltora::merge
