// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "collection/tile.h"
#include "merge/merger.h"
#include "ui/controls.h"
#include "ui/error_box.h"
#include "ui/tile_history.h"
#include "ui/window_services.h"

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QFileDialog;
class QFrame;
class QMimeData;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTimer;
class QToolButton;

namespace Ui {
class frmMerger;
}

namespace quiltora::ui {

class FileDialogs;
class LongRun;
class MergeRunner;
class StatusNotice;
class ThumbnailLoader;
class TileStrip;

// The main window `frmMerger`: a thin shell over the engine and the front
// door of the window's parts (the strip of tiles, the file dialogs, the
// thumbnails, the merge runner, printing, the clipboard exchange, the error
// box). Its controls are the only store of the merge settings while it
// runs; every merge reads them afresh. Handlers keep the names of the events
// they serve; errors raised inside any of them are shown in a message box and
// the window stays open.
class TfrmMerger : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMerger(WindowServices services = WindowServices::platform(), QWidget* parent = nullptr);
    ~TfrmMerger() override;

    // The form's components.
    QPushButton* btnSave = nullptr;
    QPushButton* btnAddPic = nullptr;
    QTimer* tmr1 = nullptr;
    QRadioButton* rbHeng = nullptr;
    QRadioButton* rbZong = nullptr;
    TShape* shp1 = nullptr;
    TShape* shp2 = nullptr;
    TShape* shp3 = nullptr;
    TShape* shp4 = nullptr;
    QFrame* pnl2 = nullptr;
    TImage* img1 = nullptr;
    TStatusBar* stat1 = nullptr;
    TSpinEdit* seJianGe = nullptr;
    QScrollArea* scrlbx1 = nullptr;
    QWidget* pnl1 = nullptr;
    QToolButton* btnDelPic = nullptr;
    QLabel* lbl1 = nullptr;
    TSpinEdit* seZhiLiang = nullptr;
    QLabel* lbl2 = nullptr;
    QMenu* pm1 = nullptr;
    QAction* muClear = nullptr;
    QToolButton* btnPrint = nullptr;
    QAction* actPrint = nullptr;
    QToolButton* btnclear = nullptr;
    // The keyboard commands.
    QAction* actOpen = nullptr;
    QAction* actSave = nullptr;
    QAction* actDelete = nullptr;
    QAction* actPaste = nullptr;
    QAction* actCopy = nullptr;
    QAction* actUndo = nullptr;
    QAction* actRedo = nullptr;

    // Shared state: created by FormCreate, released by FormClose.
    std::optional<merge::MergedCopy> MergedCopy;
    std::optional<QStringList> PictureList;
    std::string OutputMimeType;
    // The tile last clicked; empty once that tile is gone.
    QPointer<collection::Tile> SelectedTile;

    // Event handlers.
    void btnDelPicClick();
    void PicClick(collection::Tile* tile);
    void btnAddPicClick();
    void btnSaveClick();
    void muClearClick();
    void img1Click();
    void img1DragDrop(collection::Tile* target, collection::Tile* source);
    void FormDropFiles(const QStringList& paths);
    // Ctrl+Z and Ctrl+Shift+Z / Ctrl+Y: the tile commands taken back and
    // done again, the list and the merge with them.
    void actUndoExecute();
    void actRedoExecute();

    // Merges the pictures into the file at `path` and shows the preview.
    void MergeToFile(const QString& path);

    // The file dialogs, made when first asked for.
    QFileDialog* dlgSave1();
    QFileDialog* dlgOpen1();

    // The folder both file dialogs open in: the one last chosen in either,
    // kept with the settings; empty until one is known.
    QString lastFolder() const;
    // The tiles in strip order.
    QList<collection::Tile*> tiles() const;

    // Long merges: they run off the window's thread, show their progress
    // and can be cancelled (Esc, the cancel button); a cancelled merge ends
    // as a failed one does, without an error box.
    LongRun* longRun() const { return m_longRun; }
    bool mergeRunning() const;

    // The tile commands done and undone.
    const TileHistory& history() const { return m_history; }
    // The status bar's notice of what a command did.
    StatusNotice* notice() const { return m_notice.get(); }

    // Where a picture pasted from the clipboard is saved as a PNG file.
    static QString pastedFolder();

    // Adds tiles for `paths` in order and merges, as for pictures chosen in
    // the open dialog (files handed over on the command line); an error is
    // shown in the error box.
    void addPictures(const QStringList& paths);
    // Runs `handler`; an error it raises is shown in the error box.
    void guarded(const std::function<void()>& handler);

Q_SIGNALS:
    // A merge into the in-memory copy has completed.
    void merged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The other event handlers.
    void pnl1Exit();
    void tmr1Timer();
    void FormCreate();
    // Returns whether the window may close.
    bool FormClose();
    void rbHengClick();
    void img1MouseDown(collection::Tile* tile, Qt::MouseButton button);
    void actPrintExecute();
    void actPrintUpdate();

    // What a command may change before its merge ends: put back when the
    // merge is cancelled, since a cancelled command is one that did not
    // happen. The preview and the in-memory copy need no such care: they
    // change only when a merge succeeds.
    struct CommandStart {
        StripState strip;
        bool horizontal = true;
        std::string mimeType;
    };
    CommandStart commandStart() const;
    void takeBack(const CommandStart& start);
    // Runs `command`; when its merge is cancelled, puts `start` back and
    // rethrows.
    void undoneWhenCancelled(const CommandStart& start, const std::function<void()>& command);
    // How a tile command is named in the history and in its notice.
    struct StepText {
        QString name;
        QString done;
    };
    // Runs a tile command, which fills in its texts before it merges: a
    // change of the strip enters the history and its notice shows, whether
    // its merge succeeds or fails; a cancelled one leaves no trace.
    void stripCommand(const std::function<void(StepText&)>& command);
    // Puts the strip in `state` (tiles, list), then merges as after any
    // other change (an empty list empties the preview); `confirm` runs
    // unless that merge is cancelled, which puts everything back.
    void goToState(const StripState& state, const std::function<void()>& confirm);
    // Tiles for `state`, with the thumbnails it keeps.
    void restoreStrip(const StripState& state);
    // A file's name as a notice shows it, cut in the middle when long.
    QString noticeName(const QString& path) const;
    // A thumbnail made by the merge drawn on `tile`.
    static void showThumbnail(collection::Tile* tile, const QImage& thumbnail);
    void deleteSelectedTile(StepText& text);
    void clearTiles(StepText& text);
    void swapTiles(collection::Tile* target, collection::Tile* source, StepText& text);

    // Operations.
    void RebuildPictureList();
    collection::Tile* AddPictureTile(const QString& path);
    void DrawTileThumbnail(const QString& path, QImage& surface);
    // Merges into MergedCopy and shows the preview. The outcome carries the
    // thumbnails of the pictures marked in `thumbnails` that the merge could make.
    merge::MergeOutcome MergeToStream(const std::vector<bool>& thumbnails = {});
    // Shows a preview bitmap in the pane; a picture in the pane is what
    // makes printing possible.
    void DrawPreview(QImage bitmap);
    void ShowSinglePicture(const QString& path);
    void LoadSettings();
    void SaveSettings();
    // The settings as the controls hold them now.
    merge::MergeSettings currentSettings() const;
    // The preview pane's size in the screen's pixels: what the preview is
    // drawn at, so that it stays sharp at any device pixel ratio.
    QSize previewPane() const;
    // The temporary folder, ending in a separator: where both print routes
    // write the print file.
    static QString GetTempFolder();
    // Where the in-memory copy is written as a file for the clipboard and
    // the preview's drag.
    static QString transferFolder();
    // Shows an error the way the message loop shows one.
    void showErrorBox(const QString& message);

    // Paste takes copied files as a drop does, and a copied picture as a new
    // PNG file in pastedFolder(); copy and the preview's drag hand out the
    // in-memory copy as image data and as a file of its type.
    void pasteClipboard();
    void copyMergedPicture();
    void startPreviewDrag();
    std::unique_ptr<QMimeData> mergedCopyMimeData() const;

    // The form's set-up: look, names for assistive tools, wiring.
    void setUpControls();
    void describeControls();
    void connectHandlers();
    void setUpKeyboardAndClipboard();
    // The timer's event while a merge runs waits for the merge to end.
    void runSelectionTimer();
    // A drag from outside that brings files is taken; the preview dragged
    // out is not dropped back in as a picture.
    static bool takesDrop(const QDropEvent& event);
    // Splits `paths` into the pictures that can be read and the messages of
    // those that cannot.
    QStringList readablePictures(const QStringList& paths, QStringList& refused);
    void showRefusedPictures(const QStringList& refused);
    // Moves the keyboard selection `step` tiles along from `tile`.
    void stepSelection(collection::Tile* tile, int step);
    // Writes the in-memory copy to a print file and hands it to the print
    // service; an empty copy (after a failed merge) is refused.
    void printMergedCopy();
    // Adds a tile for each of `paths` and merges the new list; `refused`
    // holds the reasons of files refused before, shown with those of the
    // paths that cannot be read.
    void IntakePictures(const QStringList& paths, QStringList refused = {});
    // Merges (when `merge`) and draws the thumbnails of the `pending` tiles,
    // which show their Hint's picture; an error of the merge is rethrown
    // once every thumbnail is drawn.
    void MergeDrawingThumbnails(QList<collection::Tile*> pending, bool merge);

    LongRun* m_longRun = nullptr;
    bool m_timerDeferred = false;
    bool m_closePending = false;
    bool m_deferThumbnails = false; // AddPictureTile leaves the tile white

    std::unique_ptr<Ui::frmMerger> m_form;
    WindowServices m_services;
    ErrorBox m_errorBox;
    std::unique_ptr<TileStrip> m_strip;
    std::unique_ptr<FileDialogs> m_dialogs;
    std::unique_ptr<ThumbnailLoader> m_thumbnails;
    std::unique_ptr<MergeRunner> m_runner;
    std::unique_ptr<StatusNotice> m_notice;
    TileHistory m_history;
};

} // namespace quiltora::ui
