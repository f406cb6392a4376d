// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/imaging.h"
#include "merge/layout.h"
#include "merge/output.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

// The merge itself: joins a list of pictures into one and encodes it into a
// byte buffer or a file.
namespace quiltora::merge {

struct MergeSettings {
    Layout layout = Layout::Horizontal;
    int gap = 2;      // 0 to 100 pixels
    int quality = 80; // JPEG quality, 50 to 100
};

// The in-memory copy of the last merged picture, encoded.
using MergedCopy = std::vector<std::uint8_t>;

// Small views of the pictures a merge can make on the side, from the rows it
// decodes anyway, so that showing them costs no second decode.
struct SideViewRequest {
    // Pictures (by index) wanted at thumbnailSize, aspect ratio not kept.
    std::vector<bool> thumbnails;
    QSize thumbnailSize;
    // Called on a worker as soon as the thumbnail of picture `index` is
    // complete (its last row decoded), before the merge ends; unset for none.
    std::function<void(std::size_t index, const QImage& thumbnail)> thumbnailDone;
    // The size the merged picture's preview will be drawn at, given the
    // canvas size; unset for no preview.
    std::function<QSize(std::uint64_t canvasWidth, std::uint64_t canvasHeight)> previewSize;
};

// Raised when a merge stops because its monitor was cancelled; nothing of it
// is left behind (an empty copy, no file).
class MergeCancelled : public MergeError {
public:
    MergeCancelled();
};

// Lets another thread follow a running merge and stop it. The merge reads
// the flag between strips of the canvas, so it stops within one strip's
// work; the counts tell how far the encoder has come.
class MergeMonitor {
public:
    // Asks the merge to stop; it throws MergeCancelled at its next check.
    void cancel() noexcept { m_cancelled.store(true, std::memory_order_relaxed); }
    bool cancelled() const noexcept { return m_cancelled.load(std::memory_order_relaxed); }
    // Rows of the canvas encoded so far, and in all (0 until the merge is
    // planned).
    std::uint64_t rowsDone() const noexcept { return m_rowsDone.load(std::memory_order_relaxed); }
    std::uint64_t rowsTotal() const noexcept { return m_rowsTotal.load(std::memory_order_relaxed); }
    // The pictures of the merge, and how many of them are done as a share
    // of the canvas encoded (side by side all pictures advance together, one
    // above the other they are done one after the other).
    std::size_t pictures() const noexcept { return m_pictures.load(std::memory_order_relaxed); }
    std::size_t picturesDone() const noexcept;

    // The merge's side.
    void planned(std::size_t pictures, std::uint64_t rows) noexcept;
    void advance(std::uint64_t rows) noexcept { m_rowsDone.fetch_add(rows, std::memory_order_relaxed); }
    void throwIfCancelled() const;

private:
    std::atomic<bool> m_cancelled{false};
    std::atomic<std::uint64_t> m_rowsDone{0};
    std::atomic<std::uint64_t> m_rowsTotal{0};
    std::atomic<std::size_t> m_pictures{0};
};

// What a completed merge leaves behind for its preview: the pictures, their
// headers and the plan, and the side views it was asked for. A side view the
// merge could not make (it would have to enlarge) is a null image:
// renderPreview and renderPicture make it.
struct MergeOutcome {
    std::vector<std::filesystem::path> pictures;
    std::vector<imaging::PictureHeader> headers;
    MergePlan plan;
    std::vector<QImage> thumbnails;   // by picture, when asked for
    QSize previewSize;                // the size previewParts were made for
    std::vector<QImage> previewParts; // by picture: its part of the preview (see previewPlace)
};

// Where picture `index` lies in a preview of `size` of the merge `plan`: its
// share of the preview along the layout, the whole preview across. Empty
// when the picture gets no pixel of it.
QRect previewPlace(const MergePlan& plan, QSize size, std::size_t index);

// Joins `pictures` in order with `settings` and encodes the result with the
// encoder of `outputMimeType` into `copy`. `copy` is emptied first and stays
// empty when the merge fails. The background is transparent for "image/png"
// and "image/webp", opaque white otherwise. Throws MergeError or
// imaging::ImagingError with a message for the user. A `monitor` reports the progress and can stop the
// merge (MergeCancelled).
MergeOutcome MergeToStream(std::span<const std::filesystem::path> pictures, const MergeSettings& settings,
                           const std::string& outputMimeType, MergedCopy& copy,
                           const SideViewRequest& views = {}, MergeMonitor* monitor = nullptr);

// The same merge written into the file `target`, whole or not at all: the
// picture goes to a temporary file in the target's folder that replaces the
// target only when the merge succeeded. A failure leaves an existing file as
// it was and creates none; so does a cancelled one.
MergeOutcome MergeToFile(std::span<const std::filesystem::path> pictures, const MergeSettings& settings,
                         const std::string& outputMimeType, const std::filesystem::path& target,
                         const SideViewRequest& views = {}, MergeMonitor* monitor = nullptr);

// The merged picture of `outcome` drawn at exactly `size` over white: from
// the preview parts the merge made for this size, and reduced decodes of the
// pictures for the rest (no full-size pass). A null image for an empty size.
QImage renderPreview(const MergeOutcome& outcome, QSize size);

// One picture at exactly `size` over white (aspect ratio not kept), decoded
// reduced. Throws imaging::ImagingError.
QImage renderPicture(const std::filesystem::path& path, QSize size);

// The same for a tile: a HEIF's embedded thumbnail stands in for the picture
// when it is large enough (imaging::Rendition::TileThumbnail).
QImage renderTile(const std::filesystem::path& path, QSize size);

} // namespace quiltora::merge
