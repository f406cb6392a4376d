#include "strip_geometry.h"

#include <algorithm>

namespace quiltora::collection {

int panelWidth(int childCount) {
    return std::max(kPanelMinWidth, (childCount - 1) * kPanelWidthPerChild);
}

QPoint tilePosition(int k) {
    return {k * kTilePitch + kTileFirstLeft, kTileTop};
}

// A rectangle's right and bottom edges here are left + width and top +
// height, one past its last pixel.
QPoint deleteButtonPosition(const QRect& tile) {
    return {tile.x() + tile.width() - kTileButtonSize, tile.y() - 1};
}

QPoint clearButtonPosition(const QRect& tile) {
    return {tile.x() + tile.width() - kTileButtonSize, tile.y() + tile.height() - 30};
}

} // namespace quiltora::collection
