// SPDX-License-Identifier: GPL-3.0-or-later
#include "layout.h"

#include "imaging/messages.h"

#include <algorithm>

namespace quiltora::merge {

// Works out a merge's geometry in two passes: the first finds the smallest size across the joining
// direction, the second scales each picture to it and sums the extents and gaps.
MergePlan planMerge(std::span<const PictureSize> sizes, Layout layout, std::uint32_t gap) {
    if (sizes.empty()) {
        throw MergeError(imaging::message(kEmptyListMessage));
    }
    const bool horizontal = layout == Layout::Horizontal;
    const auto across = [&](const PictureSize& s) { return horizontal ? s.height : s.width; };
    const auto along = [&](const PictureSize& s) { return horizontal ? s.width : s.height; };

    MergePlan plan;
    plan.layout = layout;
    plan.gap = gap;
    plan.common = across(sizes.front());
    for (const PictureSize& s : sizes.subspan(1)) {
        plan.common = std::min(plan.common, across(s));
    }
    plan.scaled.reserve(sizes.size());
    plan.offsets.reserve(sizes.size());
    std::uint64_t total = 0;
    for (const PictureSize& s : sizes) {
        if (across(s) == 0) {
            throw MergeError(imaging::message(QT_TRANSLATE_NOOP("quiltora", "图片尺寸为零，无法拼接")));
        }
        // Extent x C can pass 2^32; C <= the picture's own size, so the
        // quotient never exceeds the picture's extent.
        const std::uint64_t scaled = std::uint64_t{along(s)} * plan.common / across(s);
        // Fits 32 bits, as the previous round checked the total against kMergeLimit.
        plan.offsets.push_back(static_cast<std::uint32_t>(total));
        total += scaled + gap;
        if (total > kMergeLimit) {
            throw MergeError(imaging::message(kLimitMessage));
        }
        plan.scaled.push_back(static_cast<std::uint32_t>(scaled));
    }
    // Drops the gap after the last picture. Horizontally, 400x200 and 300x100 with gap 10 share
    // height 100, scale to widths 200 and 300, start at 0 and 210, and total 520, so the extent is
    // 510.
    plan.extent = static_cast<std::uint32_t>(total - gap);
    return plan;
}

} // namespace quiltora::merge
