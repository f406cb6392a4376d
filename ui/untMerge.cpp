#include "untMerge.h"

#include "ui_untMerge.h"

#include "collection/strip_geometry.h"
#include "platform/paths.h"
#include "settings/merge_settings_store.h"
#include "ui/dialog_popups.h"
#include "ui/long_run.h"
#include "ui/preview_geometry.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QSaveFile>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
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
// The largest merged picture handed out decoded (256 MiB at 32 bits a pixel).
constexpr qint64 kMaxClipboardImagePixels = qint64{1} << 26;
constexpr const char* kCountFormat = QT_TRANSLATE_NOOP("quiltora::ui::TfrmMerger", "图片数：%1");
constexpr const char* kPrintFileStem = "PrintImg";
constexpr const char* kNothingToPrint = QT_TRANSLATE_NOOP("quiltora::ui::TfrmMerger", "没有可打印的图片");
// The dialogs' filters: display names and patterns alternating.
constexpr const char* kSaveFilter = QT_TRANSLATE_NOOP(
    "quiltora::ui::TfrmMerger", "Jpeg图片(*.jpg)|*.jpg|PNG图片(*.png)|*.png|BMP图片(*.bmp)|*.bmp");
constexpr const char* kOpenFilter = QT_TRANSLATE_NOOP(
    "quiltora::ui::TfrmMerger", "所有图片 (*.jpg;*.jpeg;*.bmp;*.png)|*.jpg;*.jpeg;*.bmp;*.png|JPEG "
                                "Image File (*.jpg)|*.jpg;*.jpeg|PNG Image File "
                                "(*.png)|*.png|Bitmaps (*.bmp)|*.bmp");

// Shows the wait cursor while a merge or a thumbnail run is under way.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

std::filesystem::path toPath(const QString& path) {
    return platform::pathFromUtf8(path.toStdString());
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

// The preview pane's bitmap for `outcome`: white, with the merged picture
// fitted and centred. Needs no display: made on the merge's worker. `pane` is
// in the screen's pixels and the bitmap is marked with their `ratio`, so the
// control shows it one to one however large its pixels are.
QImage previewBitmap(const merge::MergeOutcome& outcome, QSize pane, qreal ratio) {
    QImage bitmap(pane, QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    const FittedRect fit = fitPreview(pane, outcome.plan.canvasWidth(), outcome.plan.canvasHeight());
    if (fit.width > 0 && fit.height > 0) {
        // A picture changed on disk since the merge leaves the pane white.
        try {
            const QImage fitted = merge::renderPreview(outcome, QSize(fit.width, fit.height));
            QPainter painter(&bitmap);
            painter.drawImage(fit.x, fit.y, fitted);
        } catch (const std::exception&) {
        }
    }
    bitmap.setDevicePixelRatio(ratio);
    return bitmap;
}

// The file type of encoded bytes, by their first bytes: what the in-memory
// copy holds depends on the output type in force at its merge.
struct EncodedType {
    const char* suffix;
    const char* mimeType;
};
std::optional<EncodedType> encodedTypeOf(const merge::MergedCopy& bytes) {
    const auto starts = [&](std::initializer_list<std::uint8_t> magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
    };
    if (starts({0xFF, 0xD8, 0xFF})) {
        return EncodedType{"jpg", merge::kMimeJpeg};
    }
    if (starts({0x89, 'P', 'N', 'G'})) {
        return EncodedType{"png", merge::kMimePng};
    }
    if (starts({'B', 'M'})) {
        return EncodedType{"bmp", merge::kMimeBmp};
    }
    return std::nullopt;
}

// The local files a file manager put on the clipboard: URLs, GNOME's
// "copy"/"cut" list, or text whose every line is a file URL or an absolute
// path of an existing file. Empty when the data names no file.
QStringList copiedFiles(const QMimeData& data) {
    QStringList files;
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls()) {
            if (url.isLocalFile()) {
                files << url.toLocalFile();
            }
        }
        return files;
    }
    QStringList lines;
    if (data.hasFormat("x-special/gnome-copied-files")) {
        lines = QString::fromUtf8(data.data("x-special/gnome-copied-files")).split('\n', Qt::SkipEmptyParts);
        if (!lines.isEmpty()) {
            lines.removeFirst(); // "copy" or "cut"
        }
    } else if (data.hasText()) {
        lines = data.text().split('\n', Qt::SkipEmptyParts);
    }
    for (QString line : lines) {
        line = line.trimmed();
        const QUrl url(line);
        if (url.isLocalFile()) {
            files << url.toLocalFile();
        } else if (QDir::isAbsolutePath(line) && QFileInfo::exists(line)) {
            files << line;
        } else {
            return {};
        }
    }
    return files;
}

// Runs `work(i)` for every i below `count`, spread over the machine's
// cores; returns when all are done.
void forEachOnAllCores(qsizetype count, const std::function<void(qsizetype)>& work) {
    std::atomic<qsizetype> next{0};
    const auto drain = [&] {
        for (qsizetype i = next++; i < count; i = next++) {
            work(i);
        }
    };
    const auto workers = std::min<qsizetype>(std::max(1u, std::thread::hardware_concurrency()), count);
    std::vector<std::jthread> threads;
    for (qsizetype i = 1; i < workers; ++i) {
        threads.emplace_back(drain);
    }
    drain();
}

// The extension the in-memory copy's bytes call for, dot included: the copy
// holds whatever type the last merge into it wrote, which need not be the
// type in force now (a Save changes the type, not the copy).
QString extensionForContent(const merge::MergedCopy& copy) {
    const std::optional<EncodedType> type = encodedTypeOf(copy);
    if (!type) {
        throw std::runtime_error(
            QCoreApplication::translate("quiltora::ui::TfrmMerger", "内存中的图片类型无法识别，无法打印")
                .toStdString());
    }
    return QString('.') + QLatin1String(type->suffix);
}

// The extension of the first pattern of a name filter such as
// "PNG图片 (*.png)", dot included; empty when it names none.
QString filterExtension(const QString& nameFilter) {
    const qsizetype star = nameFilter.indexOf("*.");
    if (star < 0) {
        return {};
    }
    qsizetype end = star + 2;
    while (end < nameFilter.size() && nameFilter[end].isLetterOrNumber()) {
        ++end;
    }
    return end > star + 2 ? nameFilter.mid(star + 1, end - star - 1) : QString();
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

// `image` marked with the ratio of `surface`, so that a painter on the
// surface draws it pixel for pixel.
QImage atRatioOf(QImage image, const QImage& surface) {
    image.setDevicePixelRatio(surface.devicePixelRatio());
    return image;
}

// Adds image `index` of the glyph `name` (images of `size` x `size` side by
// side) to `icon` in both sizes, NAME.png and NAME@2x.png; the icon picks the
// one the screen needs.
void addGlyph(QIcon& icon, const QString& name, int size, int index, QIcon::Mode mode = QIcon::Normal) {
    for (const int scale : {1, 2}) {
        const QImage glyph(":/glyphs/" + name + (scale == 1 ? ".png" : "@2x.png"));
        QImage part = glyph.copy(index * size * scale, 0, size * scale, size * scale);
        part.setDevicePixelRatio(scale);
        icon.addPixmap(QPixmap::fromImage(part), mode);
    }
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
    setUpKeyboardAndClipboard();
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
    stat1->setPanelText(0, tr("版本：%1").arg("1.0.0.0"));
    stat1->setPanelText(1, tr("程序制作：Kestrova"));
    stat1->setPanelText(2, tr("不积跬步，无以至千里。"));

    img1->setToolTip(tr("单击图片开始打印"));
    pnl1->resize(collection::kPanelMinWidth, collection::kPanelHeight);

    tmr1 = new QTimer(this);
    tmr1->setObjectName("tmr1");
    tmr1->setSingleShot(true);
    tmr1->setInterval(kSelectionMilliseconds);
    // Never early: coarse timers may fire up to 5% before their time.
    tmr1->setTimerType(Qt::PreciseTimer);

    pm1 = new QMenu(this);
    pm1->setObjectName("pm1");
    muClear = pm1->addAction(tr("清除图片列表"));
    muClear->setObjectName("muClear");

    actPrint = new QAction(this);
    actPrint->setObjectName("actPrint");
    actPrint->setToolTip(tr("打印图片"));
    actPrint->setStatusTip(tr("打印图片"));
    QIcon printIcon;
    addGlyph(printIcon, "print", 24, 0, QIcon::Normal);
    addGlyph(printIcon, "print", 24, 1, QIcon::Disabled);
    actPrint->setIcon(printIcon);
    actPrint->setEnabled(false);
    btnPrint->setDefaultAction(actPrint);
    btnPrint->raise();

    QIcon deleteIcon;
    addGlyph(deleteIcon, "delete", 32, 0);
    btnDelPic->setIcon(deleteIcon);
    QIcon clearIcon;
    addGlyph(clearIcon, "clear", 24, 0);
    btnclear->setIcon(clearIcon);
    collection::setTag(btnDelPic, 0);
    collection::setTag(btnclear, 0);

    dlgSave1 = new QFileDialog(this);
    dlgSave1->setObjectName("dlgSave1");
    dlgSave1->setAcceptMode(QFileDialog::AcceptSave);
    dlgSave1->setFileMode(QFileDialog::AnyFile);
    // No fixed default suffix: a name typed without an extension gets the
    // one of the file type chosen in the dialog (btnSaveClick).
    dlgSave1->setNameFilters(toNameFilters(tr(kSaveFilter)));
    dlgSave1->setOption(QFileDialog::DontConfirmOverwrite);
    dlgSave1->setOption(QFileDialog::HideNameFilterDetails);

    dlgOpen1 = new QFileDialog(this);
    dlgOpen1->setObjectName("dlgOpen1");
    dlgOpen1->setAcceptMode(QFileDialog::AcceptOpen);
    dlgOpen1->setFileMode(QFileDialog::ExistingFiles);
    dlgOpen1->setNameFilters(toNameFilters(tr(kOpenFilter)));
    dlgOpen1->setOption(QFileDialog::HideNameFilterDetails);
    closeCompletionWithDialog(*dlgSave1);
    closeCompletionWithDialog(*dlgOpen1);

    describeControls();
}

void TfrmMerger::describeControls() {
    struct Description {
        QWidget* control;
        QString name;
        QString description;
    };
    const Description descriptions[] = {
        {btnAddPic, tr("添加图片"), tr("选择要拼接的图片文件，加到图片列表的末尾")},
        {btnSave, tr("保存拼图"), tr("把拼接好的图片保存为 JPEG、PNG 或 BMP 文件，类型由文件扩展名决定")},
        {rbHeng, tr("横向拼接"), tr("图片并排拼接，全部缩放到最矮那张的高度")},
        {rbZong, tr("纵向拼接"), tr("图片上下拼接，全部缩放到最窄那张的宽度")},
        {shp1, tr("横向拼接示意"), tr("两格并排的方框")},
        {shp2, tr("横向拼接示意"), tr("两格并排的方框")},
        {shp3, tr("纵向拼接示意"), tr("两格上下排列的方框")},
        {shp4, tr("纵向拼接示意"), tr("两格上下排列的方框")},
        {lbl1, tr("图片间隔"), tr("右边的数字框设定图片间隔")},
        {lbl2, tr("图片质量"), tr("右边的数字框设定图片质量")},
        {seJianGe, tr("图片间隔"), tr("相邻图片之间的空白像素数，0 到 100")},
        {seZhiLiang, tr("图片质量"), tr("保存为 JPEG 时的质量，50 到 100，每步 5")},
        {pnl2, tr("预览区"), tr("显示拼接结果的区域")},
        {img1, tr("预览"), tr("拼接结果按比例缩放后的预览；单击即打印")},
        {btnPrint, tr("打印图片"), tr("打印拼接好的图片")},
        {scrlbx1, tr("图片列表"), tr("按拼接顺序排列的缩略图；把一张拖到另一张上可交换两者的位置")},
        {pnl1, tr("缩略图"), tr("单击一张缩略图可单独预览它；右击可清除图片列表")},
        {btnDelPic, tr("删除图片"), tr("从列表中删除选中的图片")},
        {btnclear, tr("清空列表"), tr("删除列表中的全部图片")},
        {stat1, tr("状态栏"), tr("图片数或版本、作者和格言")},
    };
    for (const Description& d : descriptions) {
        d.control->setAccessibleName(d.name);
        d.control->setAccessibleDescription(d.description);
    }
    lbl1->setBuddy(seJianGe);
    lbl2->setBuddy(seZhiLiang);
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
    connect(tmr1, &QTimer::timeout, this, &TfrmMerger::runSelectionTimer);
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
    m_services.showError(errorBoxTitle(QCoreApplication::applicationFilePath()), errorBoxText(message));
}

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
        m_lastFolder = QString::fromUtf8(folder->data(), static_cast<qsizetype>(folder->size()));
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
                           m_lastFolder.toStdString());
}

QString TfrmMerger::lastFolder() const {
    return m_lastFolder;
}

void TfrmMerger::openInLastFolder(QFileDialog& dialog) const {
    // A folder removed since is no place to open in: the dialog keeps its own.
    if (!m_lastFolder.isEmpty() && QFileInfo(m_lastFolder).isDir()) {
        dialog.setDirectory(m_lastFolder);
    }
}

void TfrmMerger::rememberFolder(const QString& chosenFile) {
    m_lastFolder = QFileInfo(chosenFile).absolutePath();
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
    openInLastFolder(*dlgSave1);
    QString name = m_services.runSaveDialog(*dlgSave1);
    if (name.isEmpty()) {
        return;
    }
    rememberFolder(name);
    if (merge::extensionOf(QFileInfo(name).fileName().toStdString()).empty()) {
        name += filterExtension(dlgSave1->selectedNameFilter());
    }
    OutputMimeType = merge::OutputMimeTypeForFileName(name.toStdString());
    MergeToFile(name);
}

void TfrmMerger::btnAddPicClick() {
    openInLastFolder(*dlgOpen1);
    const QStringList files = m_services.runOpenDialog(*dlgOpen1);
    if (files.isEmpty()) {
        return;
    }
    rememberFolder(files.front());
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
        if (merge::isAcceptedPictureName(path.toStdString())) {
            accepted << path;
        }
    }
    IntakePictures(accepted);
}

void TfrmMerger::IntakePictures(const QStringList& paths) {
    // A file that cannot be read as a picture gets no tile: it would only
    // make every later merge fail again.
    QStringList refused;
    const QStringList readable = readablePictures(paths, refused);
    QList<Tile*> added;
    m_deferThumbnails = true;
    for (const QString& path : readable) {
        added << AddPictureTile(path);
    }
    m_deferThumbnails = false;
    RebuildPictureList();
    try {
        MergeDrawingThumbnails(added, !PictureList->isEmpty());
    } catch (...) {
        pnl1->update();
        showRefusedPictures(refused);
        throw;
    }
    pnl1->update();
    showRefusedPictures(refused);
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
    const QString text = tr("以下文件无法作为图片读取，未添加：") + "\n" + refused.join("\n");
    m_services.showError(errorBoxTitle(QCoreApplication::applicationFilePath()), text);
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
                QPainter(&strip[k]->picture()).drawImage(0, 0, atRatioOf(thumbnail, strip[k]->picture()));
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
    // The preview dragged out is not dropped back in as a picture.
    if (event->mimeData()->hasUrls() && event->source() == nullptr) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TfrmMerger::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls() && event->source() == nullptr) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TfrmMerger::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasUrls() || event->source() != nullptr) {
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
    connect(tile, &Tile::stepRequested, this, [this](Tile* t, int step) { stepSelection(t, step); });
    tile->show();
    return tile;
}

void TfrmMerger::prefetchThumbnails(const QStringList& paths) {
    if (paths.isEmpty()) {
        return;
    }
    BusyCursor busy;
    std::vector<QImage> thumbnails(static_cast<std::size_t>(paths.size()));
    const QSize tileSize = collection::tileDeviceSize(devicePixelRatioF());
    // Decoded off the window's thread; a tile left white would stay white,
    // so this is not cancelled.
    m_longRun->run(
        [&](merge::MergeMonitor&) {
            forEachOnAllCores(paths.size(), [&](qsizetype i) {
                try {
                    thumbnails[static_cast<std::size_t>(i)] =
                        merge::renderPicture(toPath(paths[i]), tileSize);
                } catch (const std::exception&) {
                    // Left null: the tile decodes again and stays white.
                }
            });
        },
        false);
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
        painter.drawImage(0, 0, atRatioOf(thumbnail, surface));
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
    const QList<Tile*> strip = tiles();
    for (Tile* tile : strip) {
        tile->move(collection::tilePosition(k));
        PictureList->append(tile->Hint);
        ++k;
        tile->setAccessibleName(QFileInfo(tile->Hint).fileName());
        tile->setAccessibleDescription(tr("第 %1 张，共 %2 张：%3").arg(k).arg(strip.size()).arg(tile->Hint));
    }
    pnl1->update();
    stat1->setPanelText(0, tr(kCountFormat).arg(PictureList->size()));
    btnSave->setEnabled(PictureList->size() >= 2);
}

merge::MergeOutcome TfrmMerger::MergeToStream(const std::vector<bool>& thumbnails) {
    BusyCursor busy;
    // Everything the worker needs is taken now; nothing else touches the
    // copy while the merge runs.
    const auto paths = toPaths(*PictureList);
    const merge::MergeSettings settings = currentSettings();
    const std::string mimeType = OutputMimeType;
    const merge::SideViewRequest views = sideViews(thumbnails);
    const QSize pane = previewPane();
    const qreal ratio = devicePixelRatioF();
    merge::MergedCopy& copy = *MergedCopy;
    merge::MergeOutcome outcome;
    QImage preview;
    m_longRun->run([&](merge::MergeMonitor& monitor) {
        outcome = merge::MergeToStream(paths, settings, mimeType, copy, views, &monitor);
        preview = previewBitmap(outcome, pane, ratio);
    });
    DrawPreview(std::move(preview));
    Q_EMIT merged();
    return outcome;
}

void TfrmMerger::MergeToFile(const QString& path) {
    BusyCursor busy;
    const auto paths = toPaths(*PictureList);
    const merge::MergeSettings settings = currentSettings();
    const std::string mimeType = OutputMimeType;
    const merge::SideViewRequest views = sideViews({});
    const QSize pane = previewPane();
    const qreal ratio = devicePixelRatioF();
    const std::filesystem::path target = toPath(path);
    QImage preview;
    m_longRun->run([&](merge::MergeMonitor& monitor) {
        const merge::MergeOutcome outcome =
            merge::MergeToFile(paths, settings, mimeType, target, views, &monitor);
        preview = previewBitmap(outcome, pane, ratio);
    });
    DrawPreview(std::move(preview));
}

merge::SideViewRequest TfrmMerger::sideViews(const std::vector<bool>& thumbnails) const {
    merge::SideViewRequest request;
    request.thumbnails = thumbnails;
    request.thumbnailSize = collection::tileDeviceSize(devicePixelRatioF());
    request.previewSize = [pane = previewPane()](std::uint64_t width, std::uint64_t height) {
        const FittedRect fit = fitPreview(pane, width, height);
        return QSize(fit.width, fit.height);
    };
    return request;
}

void TfrmMerger::DrawPreview(QImage bitmap) {
    img1->setPicture(std::move(bitmap));
}

void TfrmMerger::ShowSinglePicture(const QString& path) {
    BusyCursor busy;
    const QSize pane = previewPane();
    QImage bitmap(pane, QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    // An undecodable picture leaves the fresh white pane as it is.
    try {
        const imaging::PictureHeader header = imaging::readHeader(toPath(path));
        const FittedRect fit = fitPicture(pane.width(), pane.height(), header.width, header.height);
        if (fit.width > 0 && fit.height > 0) {
            const QImage fitted = merge::renderPicture(toPath(path), QSize(fit.width, fit.height));
            QPainter painter(&bitmap);
            painter.drawImage(fit.x, fit.y, fitted);
        }
    } catch (const std::exception&) {
    }
    bitmap.setDevicePixelRatio(devicePixelRatioF());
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
    stat1->setPanelText(0, tr(kCountFormat).arg(PictureList->size()));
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

QSize TfrmMerger::previewPane() const {
    return collection::devicePixels(img1->size(), devicePixelRatioF());
}

QString TfrmMerger::GetTempFolder() {
    return QDir::tempPath() + "/";
}

void TfrmMerger::printMergedCopy() {
    if (!img1->hasPicture() || !MergedCopy) {
        return;
    }
    // A failed merge leaves the copy empty while the pane still shows the
    // picture before it.
    if (MergedCopy->empty()) {
        throw std::runtime_error(tr(kNothingToPrint).toStdString());
    }
    // The user's temporary folder: the program's own folder is not writable
    // once installed.
    const QString path = GetTempFolder() + kPrintFileStem + extensionForContent(*MergedCopy);
    // Written whole before the printer sees it, or not at all.
    QSaveFile file(path);
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.write(reinterpret_cast<const char*>(MergedCopy->data()),
                                    qint64(MergedCopy->size())) == qint64(MergedCopy->size()) &&
                         file.commit();
    if (!written) {
        throw std::runtime_error(QCoreApplication::translate("quiltora", "无法创建文件 %1：%2")
                                     .arg(path, file.errorString())
                                     .toStdString());
    }
    const PrintResult result =
        m_services.printService->printFile(toPath(path), static_cast<NativeWindow>(winId()));
    if (!result.ok) {
        showErrorBox(QString::fromStdString(result.message));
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

bool TfrmMerger::mergeRunning() const {
    return m_longRun != nullptr && m_longRun->running();
}

void TfrmMerger::cancelMerge() {
    m_longRun->cancel();
}

void TfrmMerger::runSelectionTimer() {
    if (mergeRunning()) {
        m_timerDeferred = true;
        return;
    }
    guarded([this] { tmr1Timer(); });
}

void TfrmMerger::setUpKeyboardAndClipboard() {
    m_longRun = new LongRun(stat1->panel(2), this);
    connect(m_longRun, &LongRun::finished, this, [this] {
        // What waited for the merge runs once the command that started it
        // has returned.
        QTimer::singleShot(0, this, [this] {
            if (mergeRunning()) {
                return;
            }
            if (m_closePending) {
                m_closePending = false;
                close();
            } else if (std::exchange(m_timerDeferred, false)) {
                runSelectionTimer();
            }
        });
    });

    const auto command = [this](const QString& name, const QKeySequence& keys, auto handler) {
        auto* action = new QAction(this);
        action->setObjectName(name);
        action->setShortcut(keys);
        addAction(action);
        connect(action, &QAction::triggered, this, [this, handler] { guarded([&] { handler(); }); });
        return action;
    };
    actOpen = command("actOpen", QKeySequence::Open, [this] { btnAddPicClick(); });
    actSave = command("actSave", QKeySequence::Save, [this] {
        if (btnSave->isEnabled()) {
            btnSaveClick();
        }
    });
    actDelete = command("actDelete", QKeySequence::Delete, [this] {
        if (btnDelPic->isVisible()) {
            btnDelPicClick();
        }
    });
    actPaste = command("actPaste", QKeySequence::Paste, [this] { pasteClipboard(); });
    actCopy = command("actCopy", QKeySequence::Copy, [this] { copyMergedPicture(); });
    // Printing follows actPrint's enabled state, as its button does.
    actPrint->setShortcut(QKeySequence::Print);
    addAction(actPrint);
    connect(img1, &TImage::dragStarted, this, [this] { guarded([this] { startPreviewDrag(); }); });

    // Tab visits only what shows the focus: the buttons, the radio buttons,
    // the spin edits and the tiles (their focus mark). The panels and the
    // strip's box draw none; the tool buttons have their shortcuts.
    for (QWidget* w :
         {static_cast<QWidget*>(pnl2), pnl1, static_cast<QWidget*>(scrlbx1), static_cast<QWidget*>(btnPrint),
          static_cast<QWidget*>(btnDelPic), static_cast<QWidget*>(btnclear)}) {
        w->setFocusPolicy(Qt::NoFocus);
    }
}

void TfrmMerger::stepSelection(Tile* tile, int step) {
    const QList<Tile*> strip = tiles();
    const qsizetype at = strip.indexOf(tile) + step;
    if (at < 0 || at >= strip.size()) {
        return;
    }
    Tile* next = strip[at];
    next->setFocus(Qt::OtherFocusReason);
    scrlbx1->ensureWidgetVisible(next, 0, 0);
    guarded([&] { img1MouseDown(next, Qt::LeftButton); });
}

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
    const QString folder = pastedFolder();
    if (!QDir().mkpath(folder)) {
        throw std::runtime_error(tr("无法创建文件夹 %1").arg(folder).toStdString());
    }
    // A unique name: the time, and a number when that is taken already.
    const QString stem = folder + "/pasted-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss-zzz");
    QString path = stem + ".png";
    for (int n = 2; QFileInfo::exists(path); ++n) {
        path = stem + QString("-%1.png").arg(n);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        throw std::runtime_error(tr("无法保存粘贴的图片 %1：%2").arg(path, file.errorString()).toStdString());
    }
    IntakePictures({path});
}

std::unique_ptr<QMimeData> TfrmMerger::mergedCopyMimeData() {
    if (!MergedCopy || MergedCopy->empty()) {
        return nullptr;
    }
    const std::optional<EncodedType> type = encodedTypeOf(*MergedCopy);
    if (!type) {
        return nullptr;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(MergedCopy->data()), qsizetype(MergedCopy->size()));
    // As image data only while it takes a sensible amount of memory: a
    // merge 60000 pixels long would need gigabytes decoded. The bytes and
    // the file carry it at any size.
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    QImage image;
    if (size.isValid() && qint64(size.width()) * size.height() <= kMaxClipboardImagePixels) {
        image = reader.read();
    }
    const QString folder = transferFolder();
    const QString path = folder + "/MergedIMG." + type->suffix;
    QSaveFile file(path);
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
        !file.commit()) {
        throw std::runtime_error(tr("无法创建文件 %1：%2").arg(path, file.errorString()).toStdString());
    }
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(path)});
    if (!image.isNull()) {
        data->setImageData(image);
    }
    data->setData(type->mimeType, bytes);
    return data;
}

void TfrmMerger::copyMergedPicture() {
    std::unique_ptr<QMimeData> data = mergedCopyMimeData();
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
