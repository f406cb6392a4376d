// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/tile_strip.h"

#include "collection/strip_geometry.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

namespace quiltora::ui {
namespace {

using collection::Tile;

constexpr int kSelectionMilliseconds = 3000;
// The panel's children besides the tiles: the delete and the clear button.
constexpr int kTileButtons = 2;

// Turns the ordinary vertical mouse wheel over the strip into a sideways
// scroll, as long as the strip shows no vertical scroll bar: the box only
// scrolls along. A sideways wheel or touchpad swipe keeps its own way.
class SidewaysWheel : public QObject {
public:
    explicit SidewaysWheel(QScrollArea* box) : QObject(box), m_box(box) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) {
            return QObject::eventFilter(watched, event);
        }
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->angleDelta();
        // The strip's box shows no vertical scroll bar: what it could scroll
        // up and down is a pixel or two of the panel's edge.
        if (m_box->verticalScrollBar()->isVisibleTo(m_box) || qAbs(delta.y()) <= qAbs(delta.x())) {
            return QObject::eventFilter(watched, event);
        }
        QScrollBar* bar = m_box->horizontalScrollBar();
        QWheelEvent sideways(wheel->position(), wheel->globalPosition(), wheel->pixelDelta(), delta,
                             wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                             wheel->source());
        QCoreApplication::sendEvent(bar, &sideways);
        return true;
    }

private:
    QScrollArea* m_box;
};

} // namespace

TileStrip::TileStrip(QWidget* panel, QScrollArea* box, QToolButton* deleteButton, QToolButton* clearButton,
                     QWidget* window)
    : m_panel(panel), m_box(box), m_delete(deleteButton), m_clear(clearButton), m_timer(new QTimer(window)) {
    m_timer->setObjectName("tmr1");
    m_timer->setSingleShot(true);
    m_timer->setInterval(kSelectionMilliseconds);
    // Never early: coarse timers may fire up to 5% before their time.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_panel->resize(collection::kPanelMinWidth, collection::kPanelHeight);
    // The tiles leave wheel events to the panel, which leaves them to the
    // box's viewport.
    m_box->viewport()->installEventFilter(new SidewaysWheel(m_box));
}

QList<Tile*> TileStrip::tiles() const {
    QList<Tile*> result;
    for (const QPointer<Tile>& tile : m_tiles) {
        if (!tile.isNull()) {
            result.append(tile.data());
        }
    }
    return result;
}

Tile* TileStrip::add(const QString& path) {
    auto* tile = new Tile(m_panel);
    tile->picture().fill(Qt::white);
    tile->Hint = path;
    tile->setContextMenuPolicy(Qt::PreventContextMenu);
    tile->show();
    m_tiles.append(tile);
    return tile;
}

void TileStrip::remove(Tile* tile) {
    m_tiles.removeAll(tile);
    delete tile;
}

void TileStrip::clear() {
    // The last first, as the panel's children were once deleted.
    while (!m_tiles.isEmpty()) {
        delete m_tiles.takeLast().data();
    }
}

void TileStrip::swap(Tile* a, Tile* b) {
    std::swap(a->Hint, b->Hint);
    // The thumbnails go with their pictures at once, not after the merge.
    std::swap(a->picture(), b->picture());
    a->update();
    b->update();
}

StripState TileStrip::state() const {
    StripState state;
    for (const Tile* tile : tiles()) {
        state.paths << tile->Hint;
        state.thumbnails << tile->picture();
    }
    return state;
}

QStringList TileStrip::relayout() {
    m_tiles.removeAll(nullptr);
    m_panel->resize(collection::panelWidth(static_cast<int>(m_tiles.size()) + kTileButtons),
                    collection::kPanelHeight);
    QStringList paths;
    int k = 0;
    for (Tile* tile : tiles()) {
        tile->move(collection::tilePosition(k));
        paths.append(tile->Hint);
        ++k;
        tile->setAccessibleName(QFileInfo(tile->Hint).fileName());
        tile->setAccessibleDescription(
            QCoreApplication::translate("quiltora::ui::TfrmMerger", "第 %1 张，共 %2 张：%3")
                .arg(k)
                .arg(m_tiles.size())
                .arg(tile->Hint));
    }
    m_panel->update();
    return paths;
}

void TileStrip::select(Tile* tile) {
    m_delete->move(collection::deleteButtonPosition(tile->geometry()));
    m_delete->show();
    m_delete->raise();
    m_clear->move(collection::clearButtonPosition(tile->geometry()));
    m_clear->show();
    m_clear->raise();
    if (!m_timer->isActive()) {
        m_timer->start();
    }
}

void TileStrip::hideButtons() {
    m_delete->hide();
    m_clear->hide();
}

Tile* TileStrip::step(Tile* tile, int step) const {
    const QList<Tile*> strip = tiles();
    const qsizetype at = strip.indexOf(tile) + step;
    if (at < 0 || at >= strip.size()) {
        return nullptr;
    }
    Tile* next = strip[at];
    next->setFocus(Qt::OtherFocusReason);
    m_box->ensureWidgetVisible(next, 0, 0);
    return next;
}

} // namespace quiltora::ui
