// SPDX-License-Identifier: GPL-3.0-or-later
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

QSize devicePixels(QSize logical, double ratio) {
    if (!(ratio > 0)) {
        ratio = 1;
    }
    return QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio));
}

QSize tileDeviceSize(double ratio) {
    return devicePixels(QSize(kTileSize, kTileSize), ratio);
}

} // namespace quiltora::collection
