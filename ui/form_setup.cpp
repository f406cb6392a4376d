// SPDX-License-Identifier: GPL-3.0-or-later
#include "untMerge.h"

#include "ui_untMerge.h"

#include "collection/strip_geometry.h"
#include "ui/file_dialogs.h"
#include "ui/long_run.h"
#include "ui/merge_runner.h"
#include "ui/status_notice.h"
#include "ui/thumbnail_loader.h"
#include "ui/tile_strip.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

#include <utility>

// The window's form: its look, the names assistive tools read, and the
// wiring of its controls and keyboard commands to the handlers.

// Resources of a static library are registered by name, from outside any
// namespace.
static void initGlyphResources() {
    Q_INIT_RESOURCE(glyphs);
}

namespace quiltora::ui {
namespace {

QFont fontWith(const QStringList& families, int pixelSize, bool bold = false) {
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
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
    stat1->setPanelText(1, tr("程序制作：Kestrova"));
    stat1->setPanelText(2, tr("不积跬步，无以至千里。"));
    m_notice = std::make_unique<StatusNotice>(stat1, 2);

    img1->setToolTip(tr("单击图片开始打印"));

    m_strip = std::make_unique<TileStrip>(pnl1, scrlbx1, btnDelPic, btnclear, this);
    tmr1 = m_strip->timer();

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

    m_dialogs = std::make_unique<FileDialogs>(this, m_services.runOpenDialog, m_services.runSaveDialog);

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
        {btnSave, tr("保存拼图"),
         tr("把拼接好的图片保存为 JPEG、PNG、BMP、WebP 或 TIFF 文件，类型由文件扩展名决定")},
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
        connect(rb, &QRadioButton::toggled, this, [this, rb](bool checked) {
            if (!checked) {
                return;
            }
            // The click is still under way (Qt repaints the button once its
            // signals return): drawn now in its real state, checked and
            // released, while the merge runs.
            rbHeng->update();
            rbZong->update();
            guarded([this, rb] {
                // A cancelled layout change did not happen: the other button
                // is checked again.
                CommandStart start = commandStart();
                start.horizontal = rb != rbHeng;
                undoneWhenCancelled(start, [this] { rbHengClick(); });
            });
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

void TfrmMerger::setUpKeyboardAndClipboard() {
    m_longRun = new LongRun(stat1->panel(2), this);
    m_thumbnails = std::make_unique<ThumbnailLoader>(*m_longRun);
    m_runner = std::make_unique<MergeRunner>(*m_longRun);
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
    actUndo = command("actUndo", QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { actUndoExecute(); });
    actRedo =
        command("actRedo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [this] { actRedoExecute(); });
    actRedo->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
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

} // namespace quiltora::ui
