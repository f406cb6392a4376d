// SPDX-License-Identifier: GPL-3.0-or-later
// The window's tile commands as steps that can be undone: a command whose
// merge is cancelled is taken back whole, a finished one is recorded with
// the strip before and after it, and Ctrl+Z / Ctrl+Shift+Z go between them.
#include "untMerge.h"

#include "ui_untMerge.h"

#include "ui/long_run.h"
#include "ui/merge_runner.h"
#include "ui/status_notice.h"
#include "ui/thumbnail_loader.h"
#include "ui/tile_strip.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QRadioButton>

namespace quiltora::ui {

using collection::Tile;

// Commands that did not happen, and the history.

TfrmMerger::CommandStart TfrmMerger::commandStart() const {
    return {m_strip->state(), rbHeng->isChecked(), OutputMimeType};
}

void TfrmMerger::takeBack(const CommandStart& start) {
    if (m_strip->state().paths != start.strip.paths) {
        restoreStrip(start.strip);
    }
    if (rbHeng->isChecked() != start.horizontal) {
        // Back without a layout change of its own.
        const QSignalBlocker blockHeng(rbHeng);
        const QSignalBlocker blockZong(rbZong);
        (start.horizontal ? rbHeng : rbZong)->setChecked(true);
    }
    OutputMimeType = start.mimeType;
}

void TfrmMerger::undoneWhenCancelled(const CommandStart& start, const std::function<void()>& command) {
    try {
        command();
    } catch (const merge::MergeCancelled&) {
        takeBack(start);
        throw;
    }
}

void TfrmMerger::stripCommand(const std::function<void(StepText&)>& command) {
    const CommandStart start = commandStart();
    StepText text;
    std::exception_ptr failure;
    try {
        undoneWhenCancelled(start, [&] { command(text); });
    } catch (const merge::MergeCancelled&) {
        throw;
    } catch (...) {
        // A failed merge keeps what the command did, as any failure does:
        // it can be undone like the rest.
        failure = std::current_exception();
    }
    StripState after = m_strip->state();
    if (after.paths != start.strip.paths) {
        m_history.record(text.name, start.strip, std::move(after));
        m_notice->show(text.done);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TfrmMerger::restoreStrip(const StripState& state) {
    m_strip->clear();
    // The delete button's tile is gone with the others.
    btnDelPic->hide();
    m_deferThumbnails = true;
    for (qsizetype k = 0; k < state.paths.size(); ++k) {
        Tile* tile = AddPictureTile(state.paths[k]);
        const QImage thumbnail = state.thumbnails.value(k);
        if (thumbnail.size() == tile->picture().size()) {
            tile->picture() = thumbnail;
        } else {
            DrawTileThumbnail(state.paths[k], tile->picture());
        }
    }
    m_deferThumbnails = false;
    RebuildPictureList();
    pnl1->update();
}

void TfrmMerger::goToState(const StripState& state, const std::function<void()>& confirm) {
    const CommandStart start = commandStart();
    try {
        undoneWhenCancelled(start, [&] {
            restoreStrip(state);
            if (PictureList->isEmpty()) {
                img1->clearPicture();
            } else {
                MergeToStream();
            }
        });
    } catch (const merge::MergeCancelled&) {
        throw;
    } catch (...) {
        confirm();
        throw;
    }
    confirm();
}

void TfrmMerger::actUndoExecute() {
    const TileHistory::Step* step = m_history.toUndo();
    if (step == nullptr) {
        m_notice->show(tr("没有可撤销的操作"));
        return;
    }
    const QString name = step->name;
    const QString text = tr("已撤销：%1 · Ctrl+Shift+Z 重做").arg(name);
    goToState(StripState(step->before), [&] {
        m_history.undone();
        m_notice->show(text);
    });
}

void TfrmMerger::actRedoExecute() {
    const TileHistory::Step* step = m_history.toRedo();
    if (step == nullptr) {
        m_notice->show(tr("没有可重做的操作"));
        return;
    }
    const QString text = tr("已重做：%1 · Ctrl+Z 撤销").arg(step->name);
    goToState(StripState(step->after), [&] {
        m_history.redone();
        m_notice->show(text);
    });
}

QString TfrmMerger::noticeName(const QString& path) const {
    // A third of the free panel at most, so that the rest of the notice shows.
    const QWidget* panel = stat1->panel(2);
    return QFontMetrics(panel->font())
        .elidedText(QFileInfo(path).fileName(), Qt::ElideMiddle, std::max(60, panel->width() / 3));
}

void TfrmMerger::showThumbnail(Tile* tile, const QImage& thumbnail) {
    // Over white, as every thumbnail is drawn: not over the name shown
    // until now.
    tile->picture().fill(Qt::white);
    ThumbnailLoader::paint(thumbnail, tile->picture());
    tile->update();
}

void TfrmMerger::stepSelection(Tile* tile, int step) {
    if (Tile* next = m_strip->step(tile, step)) {
        guarded([&] { img1MouseDown(next, Qt::LeftButton); });
    }
}

} // namespace quiltora::ui
