#pragma once

#include "imaging/imaging.h"
#include "merge/layout.h"
#include "merge/output.h"

#include <QImage>
#include <QSize>

#include <cstdint>
#include <filesystem>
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

// What a completed merge leaves behind for its preview: the pictures, their
// headers and the plan. Holds no pixels.
struct MergeOutcome {
    std::vector<std::filesystem::path> pictures;
    std::vector<imaging::PictureHeader> headers;
    MergePlan plan;
};

// Joins `pictures` in order with `settings` and encodes the result with the
// encoder of `outputMimeType` into `copy`. `copy` is emptied first and stays
// empty when the merge fails. The background is transparent for "image/png",
// opaque white otherwise. Throws MergeError or imaging::ImagingError with a
// message for the user.
MergeOutcome MergeToStream(std::span<const std::filesystem::path> pictures, const MergeSettings& settings,
                           const std::string& outputMimeType, MergedCopy& copy);

// The same merge written into the file `target`, whole or not at all: the
// picture goes to a temporary file in the target's folder that replaces the
// target only when the merge succeeded. A failure leaves an existing file as
// it was and creates none.
MergeOutcome MergeToFile(std::span<const std::filesystem::path> pictures, const MergeSettings& settings,
                         const std::string& outputMimeType, const std::filesystem::path& target);

// The merged picture of `outcome` drawn at exactly `size` over white, from
// reduced decodes of its pictures (no full-size pass). A null image for an
// empty size.
QImage renderPreview(const MergeOutcome& outcome, QSize size);

// One picture at exactly `size` over white (aspect ratio not kept), decoded
// reduced. Throws imaging::ImagingError.
QImage renderPicture(const std::filesystem::path& path, QSize size);

} // namespace quiltora::merge
