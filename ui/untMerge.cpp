#include "untMerge.h"

#include "ui_untMerge.h"

#include "collection/strip_geometry.h"
#include "settings/merge_settings_store.h"
#include "ui/preview_geometry.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QSaveFile>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

// Resources of a static library are registered by name, from outside any
// namespace.
static void initGlyphResources() {
    Q_INIT_RESOURCE(glyphs);
}

namespace quiltora::ui {
namespace {

using collection::Tile;

constexpr int kSelectionMilliseconds = 3000;
constexpr const char* kCountFormat = "图片数：%1";
constexpr const char* kPrintFileName = "PrintImg.jpg";
constexpr const char* kSaveFilter = "Jpeg图片(*.jpg)|*.jpg|PNG图片(*.png)|*.png|BMP图片(*.bmp)|*.bmp";
constexpr const char* kOpenFilter =
    "所有图片 (*.jpg;*.jpeg;*.bmp;*.png)|*.jpg;*.jpeg;*.bmp;*.png|JPEG Image File "
    "(*.jpg)|*.jpg;*.jpeg|PNG Image File (*.png)|*.png|Bitmaps (*.bmp)|*.bmp";

// Shows the wait cursor while a merge or a thumbnail run is under way.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

std::filesystem::path toPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

std::vector<std::filesystem::path> toPaths(const QStringList& list) {
    std::vector<std::filesystem::path> paths;
    paths.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& p : list) {
        paths.push_back(toPath(p));
    }
    return paths;
}

// The merged picture of width x height fitted into the preview pane.
FittedRect fitPreview(QSize pane, std::uint64_t width, std::uint64_t height) {
    return fitPicture(pane.width(), pane.height(), static_cast<std::uint32_t>(width),
                      static_cast<std::uint32_t>(height));
}

// "Name|patterns|Name|patterns" as Qt's name filters.
QStringList toNameFilters(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        filters << parts[i] + " (" + patterns.replace(';', ' ') + ")";
    }
    return filters;
}

QFont fontWith(const QStringList& families, int pixelSize, bool bold = false) {
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QIcon glyphHalf(const QPixmap& glyph, int index) {
    return QIcon(glyph.copy(index * 24, 0, 24, 24));
}

} // namespace

QString errorBoxTitle(const QString& executablePath) {
    const QString name = QFileInfo(executablePath).fileName().section('.', 0, 0);
    return name.isEmpty() ? name : name.left(1) + name.mid(1).toLower();
}

QString errorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > QChar('.')) {
        return message + ".";
    }
    return message;
}

WindowServices WindowServices::platform() {
    WindowServices s;
    s.openSettingsStore = settings::openPlatformStore;
    s.printService = platformPrintService();
    s.runOpenDialog = [](QFileDialog& dialog) {
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
    };
    s.runSaveDialog = [](QFileDialog& dialog) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return QString();
        }
        return dialog.selectedFiles().front();
    };
    s.showError = [](const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    };
    return s;
}

TfrmMerger::TfrmMerger(WindowServices services, QWidget* parent)
    : QWidget(parent), m_form(std::make_unique<Ui::frmMerger>()), m_services(std::move(services)) {
    setUpControls();
    connectHandlers();
    FormCreate();
}

TfrmMerger::~TfrmMerger() {
    // QWidget's destructor hands the focus on, which emits focusChanged while
    // this object is destroyed down to its QWidget part: the handler must go
    // first.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

void TfrmMerger::setUpControls() {
    initGlyphResources();
    m_form->setupUi(this);
    setObjectName("frmMerger");
    btnSave = m_form->btnSave;
    btnAddPic = m_form->btnAddPic;
    rbHeng = m_form->rbHeng;
    rbZong = m_form->rbZong;
    shp1 = m_form->shp1;
    shp2 = m_form->shp2;
    shp3 = m_form->shp3;
    shp4 = m_form->shp4;
    pnl2 = m_form->pnl2;
    img1 = m_form->img1;
    stat1 = m_form->stat1;
    seJianGe = m_form->seJianGe;
    scrlbx1 = m_form->scrlbx1;
    pnl1 = m_form->pnl1;
    btnDelPic = m_form->btnDelPic;
    lbl1 = m_form->lbl1;
    seZhiLiang = m_form->seZhiLiang;
    lbl2 = m_form->lbl2;
    btnPrint = m_form->btnPrint;
    btnclear = m_form->btnclear;

    // A fixed window: no resizing, no maximise button; white background.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setFixedSize(577, 557);
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        icon.addFile(QString(":/glyphs/quiltora-%1.png").arg(size), QSize(size, size));
    }
    setWindowIcon(icon);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    for (QWidget* panel : {static_cast<QWidget*>(pnl2), static_cast<QWidget*>(pnl1), scrlbx1->viewport()}) {
        QPalette p = panel->palette();
        p.setColor(QPalette::Window, Qt::white);
        panel->setPalette(p);
        panel->setAutoFillBackground(true);
    }

    // The families the form names first, then installed CJK and serif faces
    // so that no text renders as empty boxes.
    const QStringList light = {"微软雅黑 Light", "Microsoft YaHei Light", "WenQuanYi Micro Hei",
                               "Noto Sans CJK SC"};
    const QStringList regular = {"微软雅黑", "Microsoft YaHei", "WenQuanYi Micro Hei", "Noto Sans CJK SC"};
    const QStringList serif = {"Times New Roman", "Liberation Serif", "DejaVu Serif"};
    setFont(fontWith(light, 19));
    for (QWidget* w : {static_cast<QWidget*>(lbl1), static_cast<QWidget*>(lbl2),
                       static_cast<QWidget*>(rbHeng), static_cast<QWidget*>(rbZong)}) {
        w->setFont(fontWith(regular, 16));
    }
    seJianGe->setFont(fontWith(serif, 14, true));
    seZhiLiang->setFont(fontWith(serif, 14, true));
    scrlbx1->setFont(fontWith(light, 19));
    stat1->setFont(QApplication::font("QStatusBar"));
    stat1->setPanelText(0, "版本：1.0.0.0");
    stat1->setPanelText(1, "程序制作：Kestrova");
    stat1->setPanelText(2, "不积跬步，无以至千里。");

    img1->setToolTip("单击图片开始打印");
    pnl1->resize(collection::kPanelMinWidth, collection::kPanelHeight);

    tmr1 = new QTimer(this);
    tmr1->setObjectName("tmr1");
    tmr1->setSingleShot(true);
    tmr1->setInterval(kSelectionMilliseconds);
    // Never early: coarse timers may fire up to 5% before their time.
    tmr1->setTimerType(Qt::PreciseTimer);

    pm1 = new QMenu(this);
    pm1->setObjectName("pm1");
    muClear = pm1->addAction("清除图片列表");
    muClear->setObjectName("muClear");

    actPrint = new QAction(this);
    actPrint->setObjectName("actPrint");
    actPrint->setToolTip("打印图片");
    actPrint->setStatusTip("打印图片");
    const QPixmap printGlyph(":/glyphs/print.bmp");
    QIcon printIcon;
    printIcon.addPixmap(printGlyph.copy(0, 0, 24, 24), QIcon::Normal);
    printIcon.addPixmap(glyphHalf(printGlyph, 1).pixmap(24, 24), QIcon::Disabled);
    actPrint->setIcon(printIcon);
    actPrint->setEnabled(false);
    btnPrint->setDefaultAction(actPrint);
    btnPrint->raise();

    btnDelPic->setIcon(QIcon(":/glyphs/delete.png"));
    btnclear->setIcon(QIcon(":/glyphs/clear.bmp"));
    collection::setTag(btnDelPic, 0);
    collection::setTag(btnclear, 0);

    dlgSave1 = new QFileDialog(this);
    dlgSave1->setObjectName("dlgSave1");
    dlgSave1->setAcceptMode(QFileDialog::AcceptSave);
    dlgSave1->setFileMode(QFileDialog::AnyFile);
    dlgSave1->setDefaultSuffix("jpg");
    dlgSave1->setNameFilters(toNameFilters(kSaveFilter));
    dlgSave1->setOption(QFileDialog::DontConfirmOverwrite);
    dlgSave1->setOption(QFileDialog::HideNameFilterDetails);

    dlgOpen1 = new QFileDialog(this);
    dlgOpen1->setObjectName("dlgOpen1");
    dlgOpen1->setAcceptMode(QFileDialog::AcceptOpen);
    dlgOpen1->setFileMode(QFileDialog::ExistingFiles);
    dlgOpen1->setNameFilters(toNameFilters(kOpenFilter));
    dlgOpen1->setOption(QFileDialog::HideNameFilterDetails);
}

void TfrmMerger::connectHandlers() {
    connect(btnAddPic, &QPushButton::clicked, this, [this] { guarded([this] { btnAddPicClick(); }); });
    connect(btnSave, &QPushButton::clicked, this, [this] { guarded([this] { btnSaveClick(); }); });
    // One change of layout checks one button: exactly one call.
    for (QRadioButton* rb : {rbHeng, rbZong}) {
        connect(rb, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked) {
                guarded([this] { rbHengClick(); });
            }
        });
    }
    connect(tmr1, &QTimer::timeout, this, [this] { guarded([this] { tmr1Timer(); }); });
    connect(btnDelPic, &QToolButton::clicked, this, [this] { guarded([this] { btnDelPicClick(); }); });
    connect(btnclear, &QToolButton::clicked, this, [this] { guarded([this] { muClearClick(); }); });
    connect(muClear, &QAction::triggered, this, [this] { guarded([this] { muClearClick(); }); });
    connect(pnl1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { pm1->popup(pnl1->mapToGlobal(pos)); });
    connect(img1, &TImage::clicked, this, [this] { guarded([this] { img1Click(); }); });
    connect(actPrint, &QAction::triggered, this, [this] { guarded([this] { actPrintExecute(); }); });
    // The exit event: the focus leaves either panel or whatever is inside it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        for (QWidget* panel : {pnl1, static_cast<QWidget*>(pnl2)}) {
            const bool wasInside = old != nullptr && (old == panel || panel->isAncestorOf(old));
            const bool isInside = now != nullptr && (now == panel || panel->isAncestorOf(now));
            if (wasInside && !isInside) {
                pnl1Exit();
                return;
            }
        }
    });
    // The print command follows the preview whenever the application falls
    // idle, and once the events pending after a change of the preview are done.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { actPrintUpdate(); });
    }
    connect(img1, &TImage::pictureChanged, this,
            [this] { QTimer::singleShot(0, this, [this] { actPrintUpdate(); }); });
}

void TfrmMerger::guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        showErrorBox(QString::fromUtf8(error.what()));
    }
}

void TfrmMerger::showErrorBox(const QString& message) {
    m_services.showError(errorBoxTitle(QCoreApplication::applicationFilePath()), errorBoxText(message));
}

void TfrmMerger::FormCreate() {
    setAcceptDrops(true);
    MergedCopy.emplace();
    PictureList.emplace();
    const QString version = QString::fromStdString(settings::GetVersionText());
    stat1->setPanelText(0, "版本：" + version);
    setWindowTitle("Quiltora-" + version);
    OutputMimeType = merge::kMimeJpeg;
    // An error here is shown and the window opens all the same.
    guarded([this] { LoadSettings(); });
}

bool TfrmMerger::FormClose() {
    SaveSettings();
    PictureList.reset();
    MergedCopy.reset();
    return true;
}

void TfrmMerger::closeEvent(QCloseEvent* event) {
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
    settings::SettingsSink sink{
        .setHorizontal = [this](bool horizontal) { (horizontal ? rbHeng : rbZong)->setChecked(true); },
        .setGap = [this](int gap) { seJianGe->setValue(gap); },
        .setQuality = [this](int quality) { seZhiLiang->setValue(quality); },
    };
    settings::LoadSettings(*store, sink);
}

void TfrmMerger::SaveSettings() {
    const auto store = m_services.openSettingsStore();
    settings::SaveSettings(*store, rbHeng->isChecked(), seJianGe->value(), seZhiLiang->value());
}

merge::MergeSettings TfrmMerger::currentSettings() const {
    merge::MergeSettings s;
    s.layout = rbHeng->isChecked() ? merge::Layout::Horizontal : merge::Layout::Vertical;
    s.gap = seJianGe->value();
    s.quality = seZhiLiang->value();
    return s;
}

QList<Tile*> TfrmMerger::tiles() const {
    QList<Tile*> result;
    for (QObject* child : pnl1->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget != nullptr && collection::tagOf(widget) == collection::kTileTag) {
            if (auto* tile = qobject_cast<Tile*>(widget)) {
                result.append(tile);
            }
        }
    }
    return result;
}

void TfrmMerger::rbHengClick() {
    if (PictureList && !PictureList->isEmpty()) {
        MergeToStream();
    }
}

void TfrmMerger::btnSaveClick() {
    const QString name = m_services.runSaveDialog(*dlgSave1);
    if (name.isEmpty()) {
        return;
    }
    OutputMimeType = merge::OutputMimeTypeForFileName(QFile::encodeName(name).toStdString());
    MergeToFile(name);
}

void TfrmMerger::btnAddPicClick() {
    const QStringList files = m_services.runOpenDialog(*dlgOpen1);
    if (files.isEmpty()) {
        return;
    }
    IntakePictures(files);
}

void TfrmMerger::addPictures(const QStringList& paths) {
    if (paths.isEmpty()) {
        return;
    }
    guarded([&] { IntakePictures(paths); });
}

void TfrmMerger::FormDropFiles(const QStringList& paths) {
    if (paths.isEmpty()) {
        return;
    }
    // The path is kept as dropped: names here are case-sensitive and may be
    // long, so lower-casing or cutting it would name another file.
    QStringList accepted;
    for (const QString& path : paths) {
        if (merge::isAcceptedPictureName(QFile::encodeName(path).toStdString())) {
            accepted << path;
        }
    }
    IntakePictures(accepted);
}

void TfrmMerger::IntakePictures(const QStringList& paths) {
    QList<Tile*> added;
    m_deferThumbnails = true;
    for (const QString& path : paths) {
        added << AddPictureTile(path);
    }
    m_deferThumbnails = false;
    RebuildPictureList();
    MergeDrawingThumbnails(added, !PictureList->isEmpty());
    pnl1->update();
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
        } catch (...) {
            failure = std::current_exception();
        }
        made.resize(wanted.size());
        for (qsizetype k = 0; k < strip.size(); ++k) {
            const QImage& thumbnail = made[static_cast<std::size_t>(k)];
            if (wanted[static_cast<std::size_t>(k)] && thumbnail.size() == strip[k]->picture().size()) {
                QPainter(&strip[k]->picture()).drawImage(0, 0, thumbnail);
                strip[k]->update();
                pending.removeAll(strip[k]);
            }
        }
    }
    QStringList missing;
    for (const Tile* tile : pending) {
        missing << tile->Hint;
    }
    prefetchThumbnails(missing);
    for (Tile* tile : pending) {
        DrawTileThumbnail(tile->Hint, tile->picture());
        tile->update();
    }
    m_prefetched.clear();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TfrmMerger::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TfrmMerger::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TfrmMerger::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasUrls()) {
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

Tile* TfrmMerger::AddPictureTile(const QString& path) {
    auto* tile = new Tile(pnl1);
    if (m_deferThumbnails) {
        tile->picture().fill(Qt::white);
    } else {
        DrawTileThumbnail(path, tile->picture());
    }
    tile->Hint = path;
    tile->setContextMenuPolicy(Qt::PreventContextMenu);
    connect(tile, &Tile::clicked, this,
            [this](Tile* t) { guarded([&] { img1MouseDown(t, Qt::LeftButton); }); });
    connect(tile, &Tile::menuRequested, this,
            [this](Tile* t) { guarded([&] { img1MouseDown(t, Qt::RightButton); }); });
    connect(tile, &Tile::tileDropped, this,
            [this](Tile* target, Tile* source) { guarded([&] { img1DragDrop(target, source); }); });
    tile->show();
    return tile;
}

void TfrmMerger::prefetchThumbnails(const QStringList& paths) {
    if (paths.isEmpty()) {
        return;
    }
    BusyCursor busy;
    std::vector<QImage> thumbnails(static_cast<std::size_t>(paths.size()));
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        for (qsizetype i = next++; i < paths.size(); i = next++) {
            try {
                thumbnails[static_cast<std::size_t>(i)] = merge::renderPicture(
                    toPath(paths[i]), QSize(collection::kTileSize, collection::kTileSize));
            } catch (const std::exception&) {
                // Left null: the tile decodes again and stays white.
            }
        }
    };
    const auto workers = std::min<qsizetype>(std::max(1u, std::thread::hardware_concurrency()), paths.size());
    {
        std::vector<std::jthread> threads;
        for (qsizetype i = 1; i < workers; ++i) {
            threads.emplace_back(work);
        }
        work();
    }
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!thumbnails[static_cast<std::size_t>(i)].isNull()) {
            m_prefetched.insert(paths[i], thumbnails[static_cast<std::size_t>(i)]);
        }
    }
}

void TfrmMerger::DrawTileThumbnail(const QString& path, QImage& surface) {
    BusyCursor busy;
    surface.fill(Qt::white);
    // A file that cannot be decoded shows a plain white square.
    try {
        const QImage prefetched = m_prefetched.value(path);
        const QImage thumbnail = prefetched.size() == surface.size()
                                     ? prefetched
                                     : merge::renderPicture(toPath(path), surface.size());
        QPainter painter(&surface);
        painter.drawImage(0, 0, thumbnail);
    } catch (const std::exception&) {
    }
}

void TfrmMerger::RebuildPictureList() {
    PictureList->clear();
    int children = 0;
    for (QObject* child : pnl1->children()) {
        if (qobject_cast<QWidget*>(child) != nullptr) {
            ++children;
        }
    }
    pnl1->resize(collection::panelWidth(children), collection::kPanelHeight);
    int k = 0;
    for (Tile* tile : tiles()) {
        tile->move(collection::tilePosition(k));
        PictureList->append(tile->Hint);
        ++k;
    }
    pnl1->update();
    stat1->setPanelText(0, QString(kCountFormat).arg(PictureList->size()));
    btnSave->setEnabled(PictureList->size() >= 2);
}

merge::MergeOutcome TfrmMerger::MergeToStream(const std::vector<bool>& thumbnails) {
    BusyCursor busy;
    merge::MergeOutcome outcome = merge::MergeToStream(toPaths(*PictureList), currentSettings(),
                                                       OutputMimeType, *MergedCopy, sideViews(thumbnails));
    DrawPreview(outcome);
    Q_EMIT merged();
    return outcome;
}

void TfrmMerger::MergeToFile(const QString& path) {
    BusyCursor busy;
    const merge::MergeOutcome outcome = merge::MergeToFile(toPaths(*PictureList), currentSettings(),
                                                           OutputMimeType, toPath(path), sideViews({}));
    DrawPreview(outcome);
}

merge::SideViewRequest TfrmMerger::sideViews(const std::vector<bool>& thumbnails) const {
    merge::SideViewRequest request;
    request.thumbnails = thumbnails;
    request.thumbnailSize = QSize(collection::kTileSize, collection::kTileSize);
    request.previewSize = [pane = img1->size()](std::uint64_t width, std::uint64_t height) {
        const FittedRect fit = fitPreview(pane, width, height);
        return QSize(fit.width, fit.height);
    };
    return request;
}

void TfrmMerger::DrawPreview(const merge::MergeOutcome& outcome) {
    QImage bitmap(img1->size(), QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    const FittedRect fit = fitPreview(img1->size(), outcome.plan.canvasWidth(), outcome.plan.canvasHeight());
    if (fit.width > 0 && fit.height > 0) {
        // A picture changed on disk since the merge leaves the pane white.
        try {
            const QImage fitted = merge::renderPreview(outcome, QSize(fit.width, fit.height));
            QPainter painter(&bitmap);
            painter.drawImage(fit.x, fit.y, fitted);
        } catch (const std::exception&) {
        }
    }
    img1->setPicture(bitmap);
}

void TfrmMerger::ShowSinglePicture(const QString& path) {
    BusyCursor busy;
    QImage bitmap(img1->size(), QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    // An undecodable picture leaves the fresh white pane as it is.
    try {
        const imaging::PictureHeader header = imaging::readHeader(toPath(path));
        const FittedRect fit = fitPicture(img1->width(), img1->height(), header.width, header.height);
        if (fit.width > 0 && fit.height > 0) {
            const QImage fitted = merge::renderPicture(toPath(path), QSize(fit.width, fit.height));
            QPainter painter(&bitmap);
            painter.drawImage(fit.x, fit.y, fitted);
        }
    } catch (const std::exception&) {
    }
    img1->setPicture(bitmap);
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
    btnDelPic->move(collection::deleteButtonPosition(tile->geometry()));
    btnDelPic->show();
    btnDelPic->raise();
    btnclear->move(collection::clearButtonPosition(tile->geometry()));
    btnclear->show();
    btnclear->raise();
    if (!tmr1->isActive()) {
        tmr1->start();
    }
    ShowSinglePicture(tile->Hint);
}

void TfrmMerger::tmr1Timer() {
    tmr1->stop();
    btnDelPic->hide();
    btnclear->hide();
    if (PictureList && !PictureList->isEmpty()) {
        MergeToStream();
    }
}

void TfrmMerger::btnDelPicClick() {
    btnDelPic->hide();
    // After the clear command the selected tile is gone: nothing to delete.
    if (SelectedTile.isNull()) {
        return;
    }
    delete SelectedTile.data();
    RebuildPictureList();
    if (PictureList->size() >= 2) {
        MergeToStream();
    }
    pnl1->update();
}

void TfrmMerger::muClearClick() {
    PictureList->clear();
    pnl1->resize(collection::kPanelMinWidth, collection::kPanelHeight);
    const QObjectList children = pnl1->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        auto* widget = qobject_cast<QWidget*>(*it);
        if (widget != nullptr && collection::tagOf(widget) == collection::kTileTag) {
            delete widget;
        }
    }
    img1->clearPicture();
    pnl1->update();
    stat1->setPanelText(0, QString(kCountFormat).arg(PictureList->size()));
    btnSave->setEnabled(false);
}

void TfrmMerger::pnl1Exit() {
    btnDelPic->hide();
}

void TfrmMerger::img1DragDrop(Tile* target, Tile* source) {
    std::swap(target->Hint, source->Hint);
    RebuildPictureList();
    MergeDrawingThumbnails({target, source}, PictureList->size() >= 2);
}

QString TfrmMerger::executableFolder() {
    return QCoreApplication::applicationDirPath() + "/";
}

QString TfrmMerger::GetTempFolder() {
    return QDir::tempPath() + "/";
}

void TfrmMerger::printMergedCopy(const QString& folder) {
    if (!img1->hasPicture() || !MergedCopy) {
        return;
    }
    const QString path = folder + kPrintFileName;
    // Written whole before the printer sees it, or not at all.
    QSaveFile file(path);
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.write(reinterpret_cast<const char*>(MergedCopy->data()),
                                    qint64(MergedCopy->size())) == qint64(MergedCopy->size()) &&
                         file.commit();
    if (!written) {
        throw std::runtime_error(("无法创建文件 " + path + "：" + file.errorString()).toStdString());
    }
    const PrintResult result = m_services.printService->printFile(toPath(path));
    if (!result.ok) {
        showErrorBox(QString::fromStdString(result.message));
    }
}

void TfrmMerger::actPrintExecute() {
    printMergedCopy(executableFolder());
}

void TfrmMerger::img1Click() {
    printMergedCopy(GetTempFolder());
}

void TfrmMerger::actPrintUpdate() {
    actPrint->setEnabled(img1->hasPicture());
}

} // namespace quiltora::ui
