// SPDX-License-Identifier: GPL-3.0-or-later
#include "untMerge.h"

#include "ui_untMerge.h"

#include "collection/strip_geometry.h"
#include "settings/merge_settings_store.h"
#include "ui/all_cores.h"
#include "ui/clipboard_exchange.h"
#include "ui/file_dialogs.h"
#include "ui/local_paths.h"
#include "ui/long_run.h"
#include "ui/merge_runner.h"
#include "ui/print_job.h"
#include "ui/status_notice.h"
#include "ui/thumbnail_loader.h"
#include "ui/tile_strip.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <exception>
#include <utility>

namespace quiltora::ui {
namespace {

using collection::Tile;

constexpr const char* kCountFormat = QT_TRANSLATE_NOOP("quiltora::ui::TfrmMerger", "图片数：%1");

} // namespace

TfrmMerger::TfrmMerger(WindowServices services, QWidget* parent)
    : QWidget(parent), m_form(std::make_unique<Ui::frmMerger>()), m_services(std::move(services)),
      m_errorBox(m_services.showError) {
    setUpControls();
    connectHandlers();
    setUpKeyboardAndClipboard();
    FormCreate();
}

TfrmMerger::~TfrmMerger() {
    // QWidget's destructor hands the focus on, which emits focusChanged while
    // this object is destroyed down to its QWidget part: the handler must go
    // first.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

void TfrmMerger::guarded(const std::function<void()>& handler) {
    // One command at a time: nothing starts while a merge runs.
    if (mergeRunning()) {
        return;
    }
    try {
        handler();
    } catch (const merge::MergeCancelled&) {
        // The user's own doing: the merge failed, no box.
    } catch (const std::exception& error) {
        showErrorBox(QString::fromUtf8(error.what()));
    }
}

void TfrmMerger::showErrorBox(const QString& message) {
    m_errorBox.showError(message);
}

// Life cycle and settings.

void TfrmMerger::FormCreate() {
    setAcceptDrops(true);
    MergedCopy.emplace();
    PictureList.emplace();
    const QString version = QString::fromStdString(settings::GetVersionText());
    stat1->setPanelText(0, tr("版本：%1").arg(version));
    setWindowTitle("Quiltora-" + version);
    OutputMimeType = merge::kMimeJpeg;
    // An error here is shown and the window opens all the same.
    guarded([this] { LoadSettings(); });
}

bool TfrmMerger::FormClose() {
    // Settings that cannot be written are reported, but never keep the
    // window open: closing again could only fail the same way.
    guarded([this] { SaveSettings(); });
    PictureList.reset();
    MergedCopy.reset();
    return true;
}

void TfrmMerger::closeEvent(QCloseEvent* event) {
    // The merge under way is cancelled first; the window closes once it has
    // ended.
    if (mergeRunning()) {
        m_closePending = true;
        // Also the merges the running command has still to start: a close
        // during the readability check must not wait for the merge after it.
        m_longRun->cancelFromNowOn();
        event->ignore();
        return;
    }
    bool closed = false;
    guarded([&] { closed = FormClose(); });
    if (closed) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TfrmMerger::LoadSettings() {
    const auto store = m_services.openSettingsStore();
    // The folder first: a damaged number below ends the load, not the folder.
    if (const auto folder = settings::LoadLastFolder(*store)) {
        m_dialogs->setLastFolder(QString::fromUtf8(folder->data(), static_cast<qsizetype>(folder->size())));
    }
    settings::SettingsSink sink{
        .setHorizontal = [this](bool horizontal) { (horizontal ? rbHeng : rbZong)->setChecked(true); },
        .setGap = [this](int gap) { seJianGe->setValue(gap); },
        .setQuality = [this](int quality) { seZhiLiang->setValue(quality); },
    };
    settings::LoadSettings(*store, sink);
}

void TfrmMerger::SaveSettings() {
    const auto store = m_services.openSettingsStore();
    settings::SaveSettings(*store, rbHeng->isChecked(), seJianGe->value(), seZhiLiang->value(),
                           m_dialogs->lastFolder().toStdString());
}

QFileDialog* TfrmMerger::dlgSave1() {
    return m_dialogs->saveDialog();
}

QFileDialog* TfrmMerger::dlgOpen1() {
    return m_dialogs->openDialog();
}

QString TfrmMerger::lastFolder() const {
    return m_dialogs->lastFolder();
}

merge::MergeSettings TfrmMerger::currentSettings() const {
    merge::MergeSettings s;
    s.layout = rbHeng->isChecked() ? merge::Layout::Horizontal : merge::Layout::Vertical;
    s.gap = seJianGe->value();
    s.quality = seZhiLiang->value();
    return s;
}

QList<Tile*> TfrmMerger::tiles() const {
    return m_strip->tiles();
}

// The commands.

void TfrmMerger::rbHengClick() {
    if (PictureList && !PictureList->isEmpty()) {
        MergeToStream();
    }
}

void TfrmMerger::btnSaveClick() {
    const QString name = m_dialogs->chooseSaveName();
    if (name.isEmpty()) {
        return;
    }
    // A cancelled save did not happen: the output type stays as it was.
    undoneWhenCancelled(commandStart(), [&] {
        OutputMimeType = merge::OutputMimeTypeForFileName(name.toStdString());
        MergeToFile(name);
    });
}

void TfrmMerger::btnAddPicClick() {
    const QStringList files = m_dialogs->choosePictures();
    if (files.isEmpty()) {
        return;
    }
    IntakePictures(files);
}

void TfrmMerger::addPictures(const QStringList& paths) {
    if (paths.isEmpty()) {
        return;
    }
    // Files handed over by a file manager may be anything (a folder, a text
    // file): those that fail the picture-name test are refused in the same
    // box as the pictures that cannot be read.
    QStringList named;
    QStringList refused;
    for (const QString& path : paths) {
        if (merge::isReadablePictureName(path.toStdString())) {
            named << path;
        } else {
            refused << tr("%1：不是 quiltora 能读取的图片类型（%2）")
                           .arg(path, QString::fromStdString(merge::readableExtensionsText()));
        }
    }
    guarded([&] { IntakePictures(named, refused); });
}

void TfrmMerger::FormDropFiles(const QStringList& paths) {
    if (paths.isEmpty()) {
        return;
    }
    // The path is kept as dropped: names here are case-sensitive and may be
    // long, so lower-casing or cutting it would name another file.
    QStringList accepted;
    for (const QString& path : paths) {
        if (merge::isReadablePictureName(path.toStdString())) {
            accepted << path;
        }
    }
    IntakePictures(accepted);
}

// Intake: pictures in, refusals out.

void TfrmMerger::IntakePictures(const QStringList& paths, QStringList refused) {
    stripCommand([&](StepText& text) {
        // A file that cannot be read as a picture gets no tile: it would
        // only make every later merge fail again. Names refused before
        // (`refused`) are listed with them.
        const QStringList readable = readablePictures(paths, refused);
        const auto count = static_cast<int>(readable.size());
        text.name = tr("添加 %1 张图片").arg(count);
        text.done = tr("已添加 %1 张图片 · Ctrl+Z 撤销").arg(count);
        // The new tiles show at once, each with its file's name until its
        // thumbnail comes.
        QList<Tile*> added;
        m_deferThumbnails = true;
        for (const QString& path : readable) {
            added << AddPictureTile(path);
        }
        m_deferThumbnails = false;
        RebuildPictureList();
        try {
            MergeDrawingThumbnails(added, !PictureList->isEmpty());
        } catch (const merge::MergeCancelled&) {
            throw; // the intake is taken back whole: nothing to report
        } catch (...) {
            pnl1->update();
            showRefusedPictures(refused);
            throw;
        }
        pnl1->update();
        showRefusedPictures(refused);
    });
}

QStringList TfrmMerger::readablePictures(const QStringList& paths, QStringList& refused) {
    if (paths.isEmpty()) {
        return {};
    }
    std::vector<QString> reasons(static_cast<std::size_t>(paths.size()));
    // On every core: each check reads its file through once.
    m_longRun->run(
        [&](merge::MergeMonitor&) {
            forEachOnAllCores(paths.size(), [&](qsizetype i) {
                try {
                    imaging::checkPicture(toPath(paths[i]));
                } catch (const std::exception& error) {
                    reasons[static_cast<std::size_t>(i)] = QString::fromUtf8(error.what());
                }
            });
        },
        false);
    QStringList readable;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString& reason = reasons[static_cast<std::size_t>(i)];
        if (reason.isEmpty()) {
            readable << paths[i];
        } else {
            refused << reason;
        }
    }
    return readable;
}

void TfrmMerger::showRefusedPictures(const QStringList& refused) {
    if (refused.isEmpty()) {
        return;
    }
    m_errorBox.showText(tr("以下文件无法作为图片读取，未添加：") + "\n" + refused.join("\n"));
}

void TfrmMerger::MergeDrawingThumbnails(QList<Tile*> pending, bool merge) {
    // The merge makes the thumbnails on its way, from the rows it decodes
    // anyway; those it could not make (a picture that would have to be
    // enlarged, a failed merge) are decoded here.
    std::exception_ptr failure;
    if (merge) {
        const QList<Tile*> strip = tiles();
        std::vector<bool> wanted(static_cast<std::size_t>(strip.size()));
        for (qsizetype k = 0; k < strip.size(); ++k) {
            wanted[static_cast<std::size_t>(k)] = pending.contains(strip[k]);
        }
        std::vector<QImage> made;
        try {
            made = MergeToStream(wanted).thumbnails;
        } catch (const merge::MergeCancelled&) {
            throw; // the command is taken back: no thumbnail is wanted any more
        } catch (...) {
            failure = std::current_exception();
        }
        made.resize(wanted.size());
        for (qsizetype k = 0; k < strip.size(); ++k) {
            const QImage& thumbnail = made[static_cast<std::size_t>(k)];
            if (wanted[static_cast<std::size_t>(k)] && thumbnail.size() == strip[k]->picture().size()) {
                showThumbnail(strip[k], thumbnail);
                pending.removeAll(strip[k]);
            }
        }
    }
    QStringList missing;
    for (const Tile* tile : pending) {
        missing << tile->Hint;
    }
    m_thumbnails->prefetch(missing, collection::tileDeviceSize(devicePixelRatioF()));
    for (Tile* tile : pending) {
        DrawTileThumbnail(tile->Hint, tile->picture());
        tile->update();
    }
    m_thumbnails->forget();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

bool TfrmMerger::takesDrop(const QDropEvent& event) {
    return event.mimeData()->hasUrls() && event.source() == nullptr;
}

void TfrmMerger::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

void TfrmMerger::dragMoveEvent(QDragMoveEvent* event) {
    if (takesDrop(*event)) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TfrmMerger::dropEvent(QDropEvent* event) {
    if (!takesDrop(*event)) {
        event->ignore();
        return;
    }
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths << url.toLocalFile();
        }
    }
    event->acceptProposedAction();
    guarded([&] { FormDropFiles(paths); });
}

// The strip.

Tile* TfrmMerger::AddPictureTile(const QString& path) {
    Tile* tile = m_strip->add(path);
    if (m_deferThumbnails) {
        ThumbnailLoader::placeholder(path, font(), tile->picture());
    } else {
        DrawTileThumbnail(path, tile->picture());
    }
    connect(tile, &Tile::clicked, this,
            [this](Tile* t) { guarded([&] { img1MouseDown(t, Qt::LeftButton); }); });
    connect(tile, &Tile::menuRequested, this,
            [this](Tile* t) { guarded([&] { img1MouseDown(t, Qt::RightButton); }); });
    connect(tile, &Tile::tileDropped, this,
            [this](Tile* target, Tile* source) { guarded([&] { img1DragDrop(target, source); }); });
    connect(tile, &Tile::stepRequested, this, [this](Tile* t, int step) { stepSelection(t, step); });
    return tile;
}

void TfrmMerger::DrawTileThumbnail(const QString& path, QImage& surface) {
    m_thumbnails->draw(path, surface);
}

void TfrmMerger::RebuildPictureList() {
    *PictureList = m_strip->relayout();
    stat1->setPanelText(0, tr(kCountFormat).arg(PictureList->size()));
    btnSave->setEnabled(PictureList->size() >= 2);
}

void TfrmMerger::img1MouseDown(Tile* tile, Qt::MouseButton button) {
    if (button != Qt::LeftButton) {
        pm1->popup(QCursor::pos());
        return;
    }
    PicClick(tile);
}

void TfrmMerger::PicClick(Tile* tile) {
    SelectedTile = tile;
    m_strip->select(tile);
    ShowSinglePicture(tile->Hint);
}

void TfrmMerger::tmr1Timer() {
    tmr1->stop();
    m_strip->hideButtons();
    if (PictureList && !PictureList->isEmpty()) {
        MergeToStream();
    }
}

void TfrmMerger::runSelectionTimer() {
    if (mergeRunning()) {
        m_timerDeferred = true;
        return;
    }
    guarded([this] { tmr1Timer(); });
}

void TfrmMerger::btnDelPicClick() {
    btnDelPic->hide();
    // After the clear command the selected tile is gone: nothing to delete.
    if (SelectedTile.isNull()) {
        return;
    }
    stripCommand([this](StepText& text) { deleteSelectedTile(text); });
}

void TfrmMerger::deleteSelectedTile(StepText& text) {
    const QString name = noticeName(SelectedTile->Hint);
    text.name = tr("删除 %1").arg(name);
    text.done = tr("已删除 %1 · Ctrl+Z 撤销").arg(name);
    m_strip->remove(SelectedTile.data());
    RebuildPictureList();
    if (PictureList->isEmpty()) {
        // Nothing left to show or print: as after clearing the list, the
        // pane goes empty, which turns printing off.
        img1->clearPicture();
    } else if (PictureList->size() >= 2) {
        MergeToStream();
    }
    pnl1->update();
}

void TfrmMerger::muClearClick() {
    stripCommand([this](StepText& text) { clearTiles(text); });
}

void TfrmMerger::clearTiles(StepText& text) {
    const auto count = static_cast<int>(m_strip->tiles().size());
    text.name = tr("清空 %1 张图片").arg(count);
    text.done = tr("已清空 %1 张图片 · Ctrl+Z 撤销").arg(count);
    m_strip->clear();
    RebuildPictureList();
    img1->clearPicture();
}

void TfrmMerger::pnl1Exit() {
    btnDelPic->hide();
}

void TfrmMerger::img1DragDrop(Tile* target, Tile* source) {
    stripCommand([&](StepText& text) { swapTiles(target, source, text); });
}

void TfrmMerger::swapTiles(Tile* target, Tile* source, StepText& text) {
    const QString first = noticeName(source->Hint);
    const QString second = noticeName(target->Hint);
    text.name = tr("交换 %1 和 %2").arg(first, second);
    text.done = tr("已交换 %1 和 %2 · Ctrl+Z 撤销").arg(first, second);
    // The thumbnails change places with their paths.
    TileStrip::swap(target, source);
    RebuildPictureList();
    if (PictureList->size() >= 2) {
        MergeToStream();
    }
}

// The merge and the preview.

merge::MergeOutcome TfrmMerger::MergeToStream(const std::vector<bool>& thumbnails) {
    MergeRequest request = MergeRunner::request(*PictureList, currentSettings(), OutputMimeType, thumbnails,
                                                previewPane(), devicePixelRatioF());
    if (!thumbnails.empty()) {
        // Each new tile takes its thumbnail as soon as its picture is
        // decoded, while the merge goes on. Only the window's thread reads
        // the tiles: the worker hands the picture over through the queue,
        // which delivers it before the merge's end.
        const QList<Tile*> strip = tiles();
        auto targets = std::make_shared<QList<QPointer<Tile>>>();
        for (qsizetype k = 0; k < strip.size(); ++k) {
            const bool wanted =
                static_cast<std::size_t>(k) < thumbnails.size() && thumbnails[static_cast<std::size_t>(k)];
            targets->append(wanted ? strip[k] : nullptr);
        }
        request.views.thumbnailDone = [this, targets](std::size_t index, const QImage& thumbnail) {
            QMetaObject::invokeMethod(
                this,
                [targets, index, thumbnail] {
                    Tile* tile = targets->value(static_cast<qsizetype>(index));
                    if (tile != nullptr && thumbnail.size() == tile->picture().size()) {
                        showThumbnail(tile, thumbnail);
                    }
                },
                Qt::QueuedConnection);
        };
    }
    MergeRunner::StreamResult result = m_runner->toStream(request, *MergedCopy);
    DrawPreview(std::move(result.preview));
    Q_EMIT merged();
    return std::move(result.outcome);
}

void TfrmMerger::MergeToFile(const QString& path) {
    DrawPreview(m_runner->toFile(MergeRunner::request(*PictureList, currentSettings(), OutputMimeType, {},
                                                      previewPane(), devicePixelRatioF()),
                                 toPath(path)));
}

void TfrmMerger::DrawPreview(QImage bitmap) {
    img1->setPicture(std::move(bitmap));
}

void TfrmMerger::ShowSinglePicture(const QString& path) {
    img1->setPicture(MergeRunner::singlePicture(path, previewPane(), devicePixelRatioF()));
}

QSize TfrmMerger::previewPane() const {
    return collection::devicePixels(img1->size(), devicePixelRatioF());
}

bool TfrmMerger::mergeRunning() const {
    return m_longRun != nullptr && m_longRun->running();
}

// Printing.

QString TfrmMerger::GetTempFolder() {
    return QDir::tempPath() + "/";
}

void TfrmMerger::printMergedCopy() {
    if (!img1->hasPicture() || !MergedCopy) {
        return;
    }
    // The user's temporary folder: the program's own folder is not writable
    // once installed.
    const PrintResult result = ui::printMergedCopy(*MergedCopy, GetTempFolder(), *m_services.printService,
                                                   static_cast<NativeWindow>(winId()));
    if (!result.ok) {
        // The print file stays for the user to print another way.
        showErrorBox(printFailureText(QString::fromStdString(result.message)));
    }
}

void TfrmMerger::actPrintExecute() {
    printMergedCopy();
}

void TfrmMerger::img1Click() {
    printMergedCopy();
}

void TfrmMerger::actPrintUpdate() {
    actPrint->setEnabled(img1->hasPicture());
}

// The clipboard and the preview's drag.

QString TfrmMerger::pastedFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Quiltora/pasted";
}

QString TfrmMerger::transferFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/Quiltora";
}

void TfrmMerger::pasteClipboard() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr) {
        return;
    }
    const QStringList files = copiedFiles(*data);
    if (!files.isEmpty()) {
        FormDropFiles(files);
        return;
    }
    if (!data->hasImage()) {
        return;
    }
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull()) {
        return;
    }
    IntakePictures({savePastedPicture(image, pastedFolder())});
}

std::unique_ptr<QMimeData> TfrmMerger::mergedCopyMimeData() const {
    if (!MergedCopy) {
        return nullptr;
    }
    return ui::mergedCopyMimeData(*MergedCopy, transferFolder());
}

void TfrmMerger::copyMergedPicture() {
    // Copying acts on what the preview shows: nothing once it is empty.
    if (!img1->hasPicture() || !MergedCopy || MergedCopy->empty()) {
        return;
    }
    // The PNG for other programs is made now, on a worker with progress and
    // cancel, not when a program asks for it: the window's thread would
    // stall for as long as the encoding takes. Nothing changes the copy
    // meanwhile: commands wait while the work runs.
    const merge::MergedCopy& copy = *MergedCopy;
    ClipboardPicture picture;
    m_longRun->run([&](merge::MergeMonitor& monitor) { picture = clipboardPicture(copy, monitor); });
    std::unique_ptr<QMimeData> data = ui::mergedCopyMimeData(copy, transferFolder(), picture);
    if (data) {
        // The clipboard owns what it is given.
        QGuiApplication::clipboard()->setMimeData(data.release());
    }
}

void TfrmMerger::startPreviewDrag() {
    if (!img1->hasPicture()) {
        return;
    }
    std::unique_ptr<QMimeData> data = mergedCopyMimeData();
    if (!data) {
        return;
    }
    auto* drag = new QDrag(img1);
    drag->setMimeData(data.release());
    drag->setPixmap(QPixmap::fromImage(img1->picture().scaled(96, 54, Qt::KeepAspectRatio)));
    drag->exec(Qt::CopyAction);
}

} // namespace quiltora::ui
