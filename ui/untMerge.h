#pragma once

#include "collection/tile.h"
#include "merge/merger.h"
#include "settings/registry.h"
#include "ui/controls.h"
#include "ui/print_service.h"

#include <QHash>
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

class LongRun;

// What the window takes from outside; tests replace these.
struct WindowServices {
    // Opens the per-user settings store.
    std::function<std::unique_ptr<settings::RegistryStore>()> openSettingsStore;
    // Prints a finished file.
    std::shared_ptr<PrintService> printService;
    // Runs the open dialog; returns the chosen files, none when cancelled.
    std::function<QStringList(QFileDialog&)> runOpenDialog;
    // Runs the save dialog; returns the chosen name, empty when cancelled.
    std::function<QString(QFileDialog&)> runSaveDialog;
    // Shows an error box with this title and text.
    std::function<void(const QString& title, const QString& text)> showError;

    // The real ones: the platform's settings store and printing, modal
    // dialogs, a message box.
    static WindowServices platform();
};

// The main window `frmMerger`: a thin shell over the engine. Its controls are
// the only store of the merge settings while it runs; every merge reads them
// afresh. Handlers keep the names of the events they serve; errors raised
// inside any of them are shown in a message box and the window stays open.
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
    QFileDialog* dlgSave1 = nullptr;
    QScrollArea* scrlbx1 = nullptr;
    QWidget* pnl1 = nullptr;
    QToolButton* btnDelPic = nullptr;
    QLabel* lbl1 = nullptr;
    TSpinEdit* seZhiLiang = nullptr;
    QLabel* lbl2 = nullptr;
    QFileDialog* dlgOpen1 = nullptr;
    QMenu* pm1 = nullptr;
    QAction* muClear = nullptr;
    QToolButton* btnPrint = nullptr;
    QAction* actPrint = nullptr;
    QToolButton* btnclear = nullptr;

    // Shared state: created by FormCreate, released by FormClose.
    std::optional<merge::MergedCopy> MergedCopy;
    std::optional<QStringList> PictureList;
    std::string OutputMimeType;
    // The tile last clicked; empty once that tile is gone.
    QPointer<collection::Tile> SelectedTile;

    // Event handlers.
    void btnDelPicClick();
    void PicClick(collection::Tile* tile);
    void pnl1Exit();
    void btnAddPicClick();
    void tmr1Timer();
    void FormCreate();
    // Returns whether the window may close.
    bool FormClose();
    void btnSaveClick();
    void rbHengClick();
    void muClearClick();
    void img1Click();
    void img1DragDrop(collection::Tile* target, collection::Tile* source);
    void img1MouseDown(collection::Tile* tile, Qt::MouseButton button);
    void actPrintExecute();
    void actPrintUpdate();
    void FormDropFiles(const QStringList& paths);

    // Operations.
    void RebuildPictureList();
    collection::Tile* AddPictureTile(const QString& path);
    void DrawTileThumbnail(const QString& path, QImage& surface);
    // Merges into MergedCopy and shows the preview. The outcome carries the
    // thumbnails of the pictures marked in `thumbnails` that the merge could make.
    merge::MergeOutcome MergeToStream(const std::vector<bool>& thumbnails = {});
    void MergeToFile(const QString& path);
    // Shows a preview bitmap (the merged picture fitted and centred on white,
    // made by the merge's worker) in the pane; a picture in the pane is what
    // makes printing possible.
    void DrawPreview(QImage bitmap);
    void ShowSinglePicture(const QString& path);
    void LoadSettings();
    void SaveSettings();

    // The folder both file dialogs open in: the one last chosen in either,
    // kept with the settings; empty until one is known.
    QString lastFolder() const;
    // The settings as the controls hold them now.
    merge::MergeSettings currentSettings() const;
    // The tiles in strip order.
    QList<collection::Tile*> tiles() const;
    // The preview pane's size in the screen's pixels: what the preview is
    // drawn at, so that it stays sharp at any device pixel ratio.
    QSize previewPane() const;
    // The temporary folder, ending in a separator: where both print routes
    // write the print file.
    static QString GetTempFolder();

    // Long merges: they run off the window's thread, show their progress
    // and can be cancelled (Esc, the cancel button); a cancelled merge ends
    // as a failed one does, without an error box.
    LongRun* longRun() const { return m_longRun; }
    bool mergeRunning() const;
    void cancelMerge();

    // Clipboard and dragging out. Paste takes copied files as a drop does,
    // and a copied picture as a new PNG file in pastedFolder(); copy and the
    // preview's drag hand out the in-memory copy as image data and as a
    // file of its type (written into transferFolder()).
    void pasteClipboard();
    void copyMergedPicture();
    void startPreviewDrag();
    static QString pastedFolder();
    static QString transferFolder();
    // The keyboard commands; tests read their shortcuts.
    QAction* actOpen = nullptr;
    QAction* actSave = nullptr;
    QAction* actDelete = nullptr;
    QAction* actPaste = nullptr;
    QAction* actCopy = nullptr;

Q_SIGNALS:
    // A merge into the in-memory copy has completed.
    void merged();

public:
    // Adds tiles for `paths` in order and merges, as for pictures chosen in
    // the open dialog (files handed over on the command line); an error is
    // shown in the error box.
    void addPictures(const QStringList& paths);
    // Runs `handler`; an error it raises is shown in the error box.
    void guarded(const std::function<void()>& handler);
    // Shows an error the way the message loop shows one.
    void showErrorBox(const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setUpControls();
    // Accessible names and descriptions of the window's controls.
    void describeControls();
    void connectHandlers();
    void setUpKeyboardAndClipboard();
    // The timer's event while a merge runs waits for the merge to end.
    void runSelectionTimer();
    // Splits `paths` into the pictures that can be read and the messages of
    // those that cannot.
    QStringList readablePictures(const QStringList& paths, QStringList& refused);
    void showRefusedPictures(const QStringList& refused);
    // The in-memory copy as a MIME bundle: image data and a file of its type.
    std::unique_ptr<QMimeData> mergedCopyMimeData();
    // Moves the keyboard selection `step` tiles along from `tile`.
    void stepSelection(collection::Tile* tile, int step);
    // Writes the in-memory copy to "PrintImg" with the extension of its type
    // in the temporary folder and hands it to the print service, owned by
    // this window. An empty copy (after a failed merge) is refused.
    void printMergedCopy();
    // Decodes the thumbnails of `paths` on every core ahead of the tiles that
    // will show them; DrawTileThumbnail takes them from here.
    void prefetchThumbnails(const QStringList& paths);
    // Adds a tile for each of `paths` and merges the new list.
    void IntakePictures(const QStringList& paths);
    // Merges (when `merge`) and draws the thumbnails of the `pending` tiles,
    // which show their Hint's picture; an error of the merge is rethrown
    // once every thumbnail is drawn.
    void MergeDrawingThumbnails(QList<collection::Tile*> pending, bool merge);
    // What a merge makes on the side for this window: the preview's parts and
    // the thumbnails marked in `thumbnails`.
    merge::SideViewRequest sideViews(const std::vector<bool>& thumbnails) const;

    void openInLastFolder(QFileDialog& dialog) const;
    void rememberFolder(const QString& chosenFile);

    QString m_lastFolder;
    LongRun* m_longRun = nullptr;
    bool m_timerDeferred = false;
    bool m_closePending = false;

    QHash<QString, QImage> m_prefetched;
    bool m_deferThumbnails = false; // AddPictureTile leaves the tile white

    std::unique_ptr<Ui::frmMerger> m_form;
    WindowServices m_services;
};

// The error box's title: the executable's file name up to its first ".",
// every letter after the first in lower case.
QString errorBoxTitle(const QString& executablePath);
// The error box's text: the message, with a full stop added when its last
// character sorts after ".".
QString errorBoxText(const QString& message);

} // namespace quiltora::ui
