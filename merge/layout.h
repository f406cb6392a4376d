// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

// The numbers of a merge, computed from the pictures' sizes alone: the common
// size, each picture's scaled extent, the running total and its limit, the
// positions and the canvas size. No I/O.
namespace quiltora::merge {

// Raised when a merge cannot be done; the message is meant for the user.
class MergeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Layout { Horizontal, Vertical };

// The running total may not exceed this, the gap after the last picture
// included.
inline constexpr std::uint32_t kMergeLimit = 65535;
inline constexpr const char* kLimitMessage = QT_TRANSLATE_NOOP("quiltora", "图片大小超出最大限制！");
inline constexpr const char* kEmptyListMessage =
    QT_TRANSLATE_NOOP("quiltora", "没有可拼接的图片：图片列表为空");

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct MergePlan {
    Layout layout = Layout::Horizontal;
    std::uint32_t gap = 0;
    // The smallest height (horizontal) or width (vertical) over the list.
    std::uint32_t common = 0;
    // Each picture's extent along the joining direction after scaling.
    std::vector<std::uint32_t> scaled;
    // Where each picture starts along the joining direction.
    std::vector<std::uint32_t> offsets;
    // The canvas' extent along the joining direction.
    std::uint32_t extent = 0;

    std::uint32_t canvasWidth() const { return layout == Layout::Horizontal ? extent : common; }
    std::uint32_t canvasHeight() const { return layout == Layout::Horizontal ? common : extent; }
    // Picture i's size on the canvas.
    std::uint32_t pictureWidth(std::size_t i) const {
        return layout == Layout::Horizontal ? scaled[i] : common;
    }
    std::uint32_t pictureHeight(std::size_t i) const {
        return layout == Layout::Horizontal ? common : scaled[i];
    }
};

// Scales each picture with its aspect ratio to the common size C and adds
// (scaled extent + gap) to a running total; throws MergeError(kLimitMessage)
// as soon as the total exceeds kMergeLimit, and MergeError(kEmptyListMessage)
// for an empty list. Pictures must not have a zero side.
MergePlan planMerge(std::span<const PictureSize> sizes, Layout layout, std::uint32_t gap);

} // namespace quiltora::merge
