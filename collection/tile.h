// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>

// One picture on the strip: a 110 x 110 image control that shows the
// picture's thumbnail and carries its path. It takes the keyboard focus
// (a click or Tab) and then shows a focus mark; the Left and Right keys ask
// for the selection to move, Space selects it as a press does.
namespace quiltora::collection {

// The marker that tells a tile from the other children of the strip panel.
inline constexpr int kTileTag = 1;
// The drag data type of a tile being dragged onto another.
inline constexpr const char* kTileMimeType = "application/x-quiltora-tile";

// A control of the strip panel with a `Tag` (tiles 1, everything else 0).
int tagOf(const QWidget* widget);
void setTag(QWidget* widget, int tag);

class Tile : public QWidget {
    Q_OBJECT
public:
    explicit Tile(QWidget* parent);

    // The picture's path; kept as the control's hint text, never shown as a
    // tooltip.
    QString Hint;

    // The thumbnail bitmap: 110 x 110 logical pixels, in the screen's pixels
    // (220 x 220 at a ratio of 2) with that ratio set; shown one to one.
    QImage& picture() { return m_picture; }
    const QImage& picture() const { return m_picture; }

    // Distance the pointer must travel before a press becomes a drag.
    static constexpr int kDragThreshold = 5;

Q_SIGNALS:
    // Left press: the tile is selected at once, before any drag.
    void clicked(Tile* tile);
    // Right or middle press.
    void menuRequested(Tile* tile);
    // A tile was dropped on this one.
    void tileDropped(Tile* target, Tile* source);
    // Left (-1) or Right (+1) while the tile has the focus.
    void stepRequested(Tile* tile, int step);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QImage m_picture;
    QPoint m_pressPos;
    bool m_pressed = false;
};

} // namespace quiltora::collection
