// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where things stand on the thumbnail strip: pure numbers.
namespace quiltora::collection {

inline constexpr int kTileSize = 110;
inline constexpr int kTileTop = 6;
inline constexpr int kTileFirstLeft = 6;
inline constexpr int kTilePitch = 112; // 110 wide, 2 apart
inline constexpr int kPanelMinWidth = 506;
inline constexpr int kPanelHeight = 121;
inline constexpr int kPanelWidthPerChild = 114;
inline constexpr int kTileButtonSize = 25;

// The strip panel's width for a panel with `childCount` children (the tiles
// plus the two tile buttons): (children - 1) x 114, at least 506.
int panelWidth(int childCount);

// The place of the tile with 0-based index k among the tiles.
QPoint tilePosition(int k);

// The delete button over a tile's top right corner, one pixel above it.
QPoint deleteButtonPosition(const QRect& tile);

// The clear button near a tile's bottom right corner.
QPoint clearButtonPosition(const QRect& tile);

// A size in logical pixels as the screen's pixels at `ratio` (rounded; 1
// when the ratio is not a positive number).
QSize devicePixels(QSize logical, double ratio);

// A tile's thumbnail bitmap at `ratio`: 110 x 110 logical pixels.
QSize tileDeviceSize(double ratio);

} // namespace quiltora::collection
