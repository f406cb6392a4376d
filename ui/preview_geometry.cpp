// SPDX-License-Identifier: GPL-3.0-or-later
#include "preview_geometry.h"

namespace quiltora::ui {

FittedRect fitPicture(int cw, int ch, std::uint32_t W, std::uint32_t H) {
    if (W == 0 || cw <= 0 || ch <= 0) {
        return {};
    }
    const std::int64_t b = std::int64_t{cw} * H / W;
    if (b < ch) {
        return {0, static_cast<int>((ch - b) / 2), cw, static_cast<int>(b)};
    }
    // Here b >= ch > 0, so the division holds and w2 stays within cw: pane 400 x 100, picture 200
    // x 100 give b = 200, w2 = 200, x = 100.
    const auto w2 = static_cast<int>(std::int64_t{cw} * ch / b);
    return {(cw - w2) / 2, 0, w2, ch};
}

} // namespace quiltora::ui
