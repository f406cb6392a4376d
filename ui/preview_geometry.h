// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// Fitting a picture into the preview pane: pure numbers.
namespace quiltora::ui {

struct FittedRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const FittedRect&) const = default;
};

// A picture of W x H fitted into a pane of cw x ch with its aspect ratio kept
// and centred. b = (cw x H) div W is its height at the pane's full width; when
// b < ch the width fills the pane, otherwise the height does and the width is
// (cw x ch) div b, derived from b. A picture of zero width fits nowhere: the
// result is empty.
FittedRect fitPicture(int cw, int ch, std::uint32_t W, std::uint32_t H);

} // namespace quiltora::ui
