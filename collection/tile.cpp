// SPDX-License-Identifier: GPL-3.0-or-later
#include "tile.h"

#include "strip_geometry.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

namespace quiltora::collection {
namespace {

// Shows a thumbnail and turns mouse, keyboard and drag input into signals; a tile never changes
// the selection or the order itself. A left press emits clicked and remembers its position, and a
// move far enough from there starts a drag carrying the tile's address. The tile under the drop
// compares that address with the drag's source before it emits tileDropped.
constexpr const char* kTagProperty = "Tag";

// Identifies the dragged tile by address inside this process only.
QByteArray encodeSource(const Tile* tile) {
    return QByteArray::number(reinterpret_cast<quintptr>(tile));
}

} // namespace

// A widget without the property yields an invalid variant, which converts to 0, so children that
// were never tagged do not pass for tiles.
int tagOf(const QWidget* widget) {
    return widget->property(kTagProperty).toInt();
}

void setTag(QWidget* widget, int tag) {
    widget->setProperty(kTagProperty, tag);
}

Tile::Tile(QWidget* parent) : QWidget(parent) {
    setFixedSize(kTileSize, kTileSize);
    // The bitmap has the screen's pixels, so the thumbnail stays sharp at any
    // device pixel ratio; the tile itself stays 110 x 110.
    m_picture = QImage(tileDeviceSize(devicePixelRatioF()), QImage::Format_RGB32);
    // Without the ratio, code painting into the bitmap would have to work in device pixels instead
    // of the 110 x 110 logical ones.
    m_picture.setDevicePixelRatio(devicePixelRatioF());
    m_picture.fill(Qt::white);
    setTag(this, kTileTag);
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
}

void Tile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(rect(), m_picture);
    if (hasFocus()) {
        // Two rings, the highlight colour inside a white one, so that the
        // mark shows on a picture of any colour.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, 1));
        // A one pixel outline reaches one pixel past the rectangle's width and height, hence the
        // -1: 109 wide from 0 covers pixels 0 to 109.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // The pen is 2 wide and centred on the edge, so on the left it covers pixels 1 and 2 and
        // on the right 107 and 108, directly inside the white ring.
        painter.drawRect(rect().adjusted(2, 2, -2, -2));
    }
}

void Tile::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
        Q_EMIT stepRequested(this, -1);
        break;
    case Qt::Key_Right:
        Q_EMIT stepRequested(this, +1);
        break;
    case Qt::Key_Space:
        Q_EMIT clicked(this);
        break;
    default:
        // The base class ignores the key, which passes it on to the parent; the return skips the
        // accept below.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void Tile::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void Tile::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void Tile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_pressPos = event->position().toPoint();
        Q_EMIT clicked(this);
    } else if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
        Q_EMIT menuRequested(this);
    }
    event->accept();
}

void Tile::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const QPoint delta = event->position().toPoint() - m_pressPos;
    // Each axis is measured by itself: a move of (4, 4) is still a press, (5, 0) starts the drag.
    if (qAbs(delta.x()) < kDragThreshold && qAbs(delta.y()) < kDragThreshold) {
        return;
    }
    // Cleared before exec(), which runs its own event loop until the drop; the release may never
    // reach this tile, and a later move must not start a second drag.
    m_pressed = false;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    // The drag object owns the data, and Qt deletes the drag object after the drag, so neither is
    // deleted here.
    data->setData(kTileMimeType, encodeSource(this));
    drag->setMimeData(data);
    drag->setPixmap(QPixmap::fromImage(m_picture.scaled(48, 48)));
    drag->exec(Qt::MoveAction);
}

void Tile::mouseReleaseEvent(QMouseEvent* event) {
    // The click already ran at the press; the release adds nothing.
    m_pressed = false;
    event->accept();
}

void Tile::dragEnterEvent(QDragEnterEvent* event) {
    // The source is null for a drag from another process, so only tiles of this program are taken.
    if (event->mimeData()->hasFormat(kTileMimeType) && qobject_cast<Tile*>(event->source()) != nullptr) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void Tile::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasFormat(kTileMimeType) && qobject_cast<Tile*>(event->source()) != nullptr) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void Tile::dropEvent(QDropEvent* event) {
    auto* source = qobject_cast<Tile*>(event->source());
    if (source == nullptr || !event->mimeData()->hasFormat(kTileMimeType) ||
        event->mimeData()->data(kTileMimeType) != encodeSource(source)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Runs while the source is still inside drag->exec(), so a receiver must not delete the source
    // tile directly. A tile dropped on itself arrives here too, with both arguments equal.
    Q_EMIT tileDropped(this, source);
}

} // namespace quiltora::collection
