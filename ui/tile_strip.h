// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "collection/tile.h"
#include "ui/tile_history.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class QScrollArea;
class QTimer;
class QToolButton;
class QWidget;

namespace quiltora::ui {

// The strip of tiles under the preview: the tiles in their order, their
// places on the panel, and the selection's delete and clear buttons with the
// timer that hides them again.
class TileStrip {
public:
    // `panel` holds the tiles and both buttons; `box` scrolls it. The timer
    // is a child of `window`.
    TileStrip(QWidget* panel, QScrollArea* box, QToolButton* deleteButton, QToolButton* clearButton,
              QWidget* window);

    QTimer* timer() const { return m_timer; }
    // The tiles in strip order.
    QList<collection::Tile*> tiles() const;

    // A new tile for `path` at the strip's end, white until its thumbnail
    // is drawn; placed by the next relayout().
    collection::Tile* add(const QString& path);
    void remove(collection::Tile* tile);
    void clear();
    // Swaps the pictures two tiles show: their paths and their thumbnails.
    static void swap(collection::Tile* a, collection::Tile* b);
    // The tiles' paths and thumbnails as they are now.
    StripState state() const;
    // Sizes the panel for the tiles, places them in order and names them
    // for assistive tools; returns their paths in order.
    QStringList relayout();

    // Shows both buttons at `tile` and starts the timer unless it runs.
    void select(collection::Tile* tile);
    void hideButtons();
    // Moves the keyboard focus `step` tiles along from `tile` and scrolls
    // that tile into view; returns it, or null past either end.
    collection::Tile* step(collection::Tile* tile, int step) const;

private:
    QWidget* m_panel;
    QScrollArea* m_box;
    QToolButton* m_delete;
    QToolButton* m_clear;
    QTimer* m_timer;
    QList<QPointer<collection::Tile>> m_tiles;
};

} // namespace quiltora::ui
