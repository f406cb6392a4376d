// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fixtures.h"
#include "support/test_main.h"
#include "support/window_harness.h"
#include "support/window_probes.h"
#include "ui/long_run.h"
#include "ui/status_notice.h"
#include "ui/tile_history.h"
#include "ui/untMerge.h"

#include <QAction>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace quiltora;
using namespace quiltora::testing;
using collection::Tile;
using ui::StripState;
using ui::TfrmMerger;
using ui::TileHistory;

namespace {

// The tile commands that enter the history.
enum class Command { Intake, Delete, Clear, Swap };

StripState strip(const QStringList& paths) {
    return {paths, {}};
}

// The colour in the middle of each tile, in strip order.
QList<QRgb> tileCentres(const TfrmMerger& w) {
    QList<QRgb> colours;
    for (const Tile* t : w.tiles()) {
        colours << t->picture().pixel(t->picture().width() / 2, t->picture().height() / 2);
    }
    return colours;
}

// What the window last drew of `widget`, as the screen has it.
QImage onScreen(const QWidget& widget) {
    const QWidget* window = widget.window();
    const QPoint at = widget.mapTo(window, QPoint(0, 0));
    return window->screen()
        ->grabWindow(window->winId(), at.x(), at.y(), widget.width(), widget.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The same part of the window drawn afresh from the controls' state now.
QImage drawnNow(const QWidget& widget) {
    QWidget* window = widget.window();
    const QPoint at = widget.mapTo(window, QPoint(0, 0));
    return window->grab(QRect(at, widget.size())).toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

Q_DECLARE_METATYPE(Command)

// Undo and redo of the tile commands, the notices that say what was done,
// and a window that shows what its commands act on: while a merge runs and
// after one fails.
class TestUndo : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_a, m_b, m_c; // red, blue, green; all 200 x 200
    WindowHarness m_h;

    std::filesystem::path root() const { return m_dir.path().toStdString(); }

    void add(TfrmMerger& w, const QStringList& files) {
        m_h.openAnswer = files;
        w.guarded([&] { w.btnAddPicClick(); });
    }

    std::unique_ptr<TfrmMerger> makeWindow(const QStringList& pictures) {
        auto w = m_h.makeWindow(WindowHarness::Show::Active);
        if (!pictures.isEmpty()) {
            add(*w, pictures);
        }
        return w;
    }

    // Runs `command` on the window with [a, b, c].
    void run(TfrmMerger& w, Command command) {
        switch (command) {
        case Command::Intake:
            add(w, {m_a});
            break;
        case Command::Delete:
            w.PicClick(w.tiles().at(1));
            w.guarded([&] { w.btnDelPicClick(); });
            break;
        case Command::Clear:
            w.guarded([&] { w.muClearClick(); });
            break;
        case Command::Swap:
            w.guarded([&] { w.img1DragDrop(w.tiles().at(2), w.tiles().at(0)); });
            break;
        }
    }

private Q_SLOTS:
    void initTestCase() {
        m_a = toQString(writePicture(root() / "a.png", {Kind::Png, 200, 200, kRed}));
        m_b = toQString(writePicture(root() / "b.jpg", {Kind::Jpeg, 200, 200, kBlue}));
        m_c = toQString(writePicture(root() / "c.bmp", {Kind::Bmp, 200, 200, kGreen}));
    }

    void init() {
        m_h = WindowHarness{};
        m_h.settingsFile = root() / "config" / "Tilemoor.reg";
    }

    // The history on its own: steps back and forth, a new step forgets what
    // was undone, a step that changed no path is none, and the oldest step
    // goes beyond the depth.
    void historyStepsBackAndForth() {
        TileHistory history(3);
        QVERIFY(!history.canUndo() && !history.canRedo());
        QVERIFY(history.toUndo() == nullptr && history.toRedo() == nullptr);
        history.record("add", strip({}), strip({"a"}));
        history.record("nothing", strip({"a"}), strip({"a"}));
        QCOMPARE(history.size(), std::size_t{1});
        history.record("add b", strip({"a"}), strip({"a", "b"}));
        QCOMPARE(history.toUndo()->name, QString("add b"));
        QCOMPARE(history.toUndo()->before.paths, QStringList{"a"});
        // Nothing moves until the undo is confirmed.
        QCOMPARE(history.toUndo()->name, QString("add b"));
        history.undone();
        QCOMPARE(history.toUndo()->name, QString("add"));
        QCOMPARE(history.toRedo()->name, QString("add b"));
        QCOMPARE(history.toRedo()->after.paths, (QStringList{"a", "b"}));
        history.redone();
        QVERIFY(!history.canRedo());
        history.undone();
        history.undone();
        QVERIFY(!history.canUndo());
        history.undone(); // nothing left: stays at the start
        QCOMPARE(history.toRedo()->name, QString("add"));
        history.redone();
        // A new step after an undo: "add b" can no longer be redone.
        history.record("add c", strip({"a"}), strip({"a", "c"}));
        QVERIFY(!history.canRedo());
        QCOMPARE(history.size(), std::size_t{2});
        history.record("add d", strip({"a", "c"}), strip({"a", "c", "d"}));
        history.record("clear", strip({"a", "c", "d"}), strip({}));
        QCOMPARE(history.size(), std::size_t{3});
        history.undone();
        history.undone();
        history.undone();
        QVERIFY(!history.canUndo());
        QCOMPARE(history.toRedo()->name, QString("add c"));
    }

    // Each tile command: its notice, then Ctrl+Z brings the tiles (with
    // their thumbnails), the list and the merge back as they were, and
    // Ctrl+Shift+Z and Ctrl+Y do it again.
    void undoAndRedoEachTileCommand_data() {
        QTest::addColumn<Command>("command");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("done");
        QTest::addColumn<QString>("name");
        const QString a = "a.png", b = "b.jpg", c = "c.bmp";
        QTest::newRow("intake") << Command::Intake << QStringList{a, b, c, a}
                                << QString("已添加 1 张图片 · Ctrl+Z 撤销") << QString("添加 1 张图片");
        QTest::newRow("delete") << Command::Delete << QStringList{a, c}
                                << QString("已删除 b.jpg · Ctrl+Z 撤销") << QString("删除 b.jpg");
        QTest::newRow("clear") << Command::Clear << QStringList{} << QString("已清空 3 张图片 · Ctrl+Z 撤销")
                               << QString("清空 3 张图片");
        QTest::newRow("swap") << Command::Swap << QStringList{c, b, a}
                              << QString("已交换 a.png 和 c.bmp · Ctrl+Z 撤销")
                              << QString("交换 a.png 和 c.bmp");
    }
    void undoAndRedoEachTileCommand() {
        QFETCH(Command, command);
        QFETCH(QStringList, after);
        QFETCH(QString, done);
        QFETCH(QString, name);
        auto w = makeWindow({m_a, m_b, m_c});
        const QStringList before = tilePaths(*w);
        const QList<QRgb> colours = tileCentres(*w);
        const merge::MergedCopy copyBefore = *w->MergedCopy;
        const QImage previewBefore = w->img1->picture();
        run(*w, command);
        QStringList afterPaths;
        for (const QString& file : after) {
            afterPaths << m_dir.path() + "/" + file;
        }
        QCOMPARE(tilePaths(*w), afterPaths);
        QCOMPARE(w->stat1->panelText(2), done);
        QVERIFY(w->notice()->timer()->isActive());
        const QList<QRgb> coloursAfter = tileCentres(*w);
        const merge::MergedCopy copyAfter = *w->MergedCopy;

        QSignalSpy merges(w.get(), &TfrmMerger::merged);
        QTest::keyClick(w.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(tilePaths(*w), before);
        QCOMPARE(*w->PictureList, before);
        QCOMPARE(tileCentres(*w), colours);
        QCOMPARE(w->stat1->panelText(0), QString("图片数：3"));
        QVERIFY(w->btnSave->isEnabled());
        QCOMPARE(merges.count(), 1);
        QCOMPARE(*w->MergedCopy, copyBefore);
        QCOMPARE(w->img1->picture(), previewBefore);
        QCOMPARE(w->stat1->panelText(2), "已撤销：" + name + " · Ctrl+Shift+Z 重做");

        QTest::keyClick(w.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(tilePaths(*w), afterPaths);
        QCOMPARE(*w->PictureList, afterPaths);
        QCOMPARE(tileCentres(*w), coloursAfter);
        QCOMPARE(w->stat1->panelText(2), "已重做：" + name + " · Ctrl+Z 撤销");
        if (afterPaths.isEmpty()) {
            // Nothing to merge: the pane goes empty as after the clear command.
            QCOMPARE(merges.count(), 1);
            QVERIFY(!w->img1->hasPicture());
        } else {
            QCOMPARE(merges.count(), 2);
            QCOMPARE(*w->MergedCopy, copyAfter);
        }
        QTest::keyClick(w.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(tilePaths(*w), before);
        QTest::keyClick(w.get(), Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(tilePaths(*w), afterPaths);
        QVERIFY2(m_h.errors.isEmpty(), qPrintable(m_h.errors.join('\n')));
    }

    // Several steps back and forth, from whichever control has the focus; a
    // new command forgets what was undone; the notice goes after its time.
    // The layout is no step: a merge after an undo takes the layout in force.
    void severalStepsDeep() {
        auto w = makeWindow({m_a, m_b});
        add(*w, {m_c});
        w->PicClick(w->tiles().at(0));
        w->guarded([&] { w->btnDelPicClick(); });
        w->guarded([&] { w->img1DragDrop(w->tiles().at(1), w->tiles().at(0)); });
        w->guarded([&] { w->muClearClick(); });
        QVERIFY(w->tiles().isEmpty());
        w->rbZong->click();
        const QList<QStringList> back = {{m_c, m_b}, {m_b, m_c}, {m_a, m_b, m_c}, {m_a, m_b}, {}};
        QWidget* focus = w->seJianGe;
        focus->setFocus();
        QTRY_VERIFY(focus->hasFocus());
        for (const QStringList& paths : back) {
            QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : w.get();
            QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(tilePaths(*w), paths);
        }
        QVERIFY(w->rbZong->isChecked());
        QTest::keyClick(w.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w->stat1->panelText(2), QString("没有可撤销的操作"));
        QVERIFY(w->tiles().isEmpty());
        QTest::keyClick(w.get(), Qt::Key_Y, Qt::ControlModifier);
        QTest::keyClick(w.get(), Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(tilePaths(*w), (QStringList{m_a, m_b, m_c}));
        // Merged in the layout in force: stacked, 200 wide.
        QCOMPARE(readPicture(*w->MergedCopy).size(), QSize(200, 3 * 200 + 2 * 2));
        QVERIFY(w->rbZong->isChecked());
        add(*w, {m_a});
        QTest::keyClick(w.get(), Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(w->stat1->panelText(2), QString("没有可重做的操作"));
        QCOMPARE(tilePaths(*w), (QStringList{m_a, m_b, m_c, m_a}));
        w->notice()->timer()->setInterval(10);
        w->notice()->timer()->start();
        QTRY_COMPARE(w->stat1->panelText(2), QString("不积跬步，无以至千里。"));
        QVERIFY2(m_h.errors.isEmpty(), qPrintable(m_h.errors.join('\n')));
    }

    // A command that changes no tile is no step and shows no notice.
    void commandsThatChangeNothingLeaveNoStep() {
        auto w = makeWindow({m_a, m_b});
        const std::size_t steps = w->history().size();
        w->guarded([&] { w->FormDropFiles({m_dir.path() + "/notes.txt"}); });
        w->guarded([&] { w->img1DragDrop(w->tiles().at(1), w->tiles().at(1)); });
        QCOMPARE(w->history().size(), steps);
        QCOMPARE(w->stat1->panelText(2), QString("已添加 2 张图片 · Ctrl+Z 撤销"));
        w->notice()->end();
        QCOMPARE(w->stat1->panelText(2), QString("不积跬步，无以至千里。"));
        w->guarded([&] { w->muClearClick(); });
        w->guarded([&] { w->muClearClick(); });
        QCOMPARE(w->history().size(), steps + 1);
    }

    // A notice about long file names fits its panel: cut in the middle,
    // with the whole text as the panel's tooltip.
    void longNamesAreCutToFitTheNotice() {
        const QString name = QString(60, QChar('n'));
        const QString first =
            toQString(writePicture(root() / (name + "1.png").toStdString(), {Kind::Png, 20, 20, kRed}));
        const QString second =
            toQString(writePicture(root() / (name + "2.png").toStdString(), {Kind::Png, 20, 20, kBlue}));
        auto w = makeWindow({first, second});
        w->guarded([&] { w->img1DragDrop(w->tiles().at(1), w->tiles().at(0)); });
        QTest::keyClick(w.get(), Qt::Key_Z, Qt::ControlModifier);
        QWidget* panel = w->stat1->panel(2);
        const QString shown = w->stat1->panelText(2);
        QVERIFY2(shown.startsWith("已撤销：交换 ") && shown.endsWith(" · Ctrl+Shift+Z 重做"),
                 qPrintable(shown));
        QVERIFY2(QFontMetrics(panel->font()).horizontalAdvance(shown) <= panel->contentsRect().width(),
                 qPrintable(shown));
        QVERIFY(panel->toolTip().startsWith("已撤销：交换 "));
        w->notice()->end();
        QVERIFY(panel->toolTip().isEmpty());
    }

    // The tiles of an intake show at once, each with its file's name on a
    // neutral square, and take their thumbnails while the merge runs, as
    // each picture is decoded.
    void newTilesShowAtOnceAndTakeTheirThumbnailsDuringTheMerge() {
        auto w = makeWindow({});
        w->rbZong->click(); // one picture after the other
        bool merging = false;
        QList<QRgb> cornersAtStart, atEnd;
        QList<bool> shownAtStart;
        QObject::connect(w->longRun(), &ui::LongRun::started, w.get(), [&] {
            merging = w->longRun()->cancelButton()->isEnabled();
            if (merging) {
                for (const Tile* t : w->tiles()) {
                    // The name's letters keep off the edge.
                    cornersAtStart << t->picture().pixel(2, 2);
                    shownAtStart << (t->isVisible() && t->x() > 0);
                }
            }
        });
        QObject::connect(w->longRun(), &ui::LongRun::finished, w.get(), [&] {
            if (merging) {
                // The merge's loop has ended; the command has drawn nothing
                // after it yet.
                atEnd = tileCentres(*w);
                merging = false;
            }
        });
        add(*w, {m_a, m_b});
        QCOMPARE(shownAtStart, (QList<bool>{true, true}));
        QCOMPARE(cornersAtStart, (QList<QRgb>{qRgb(0xE4, 0xE4, 0xE4), qRgb(0xE4, 0xE4, 0xE4)}));
        QCOMPARE(atEnd.size(), 2);
        QVERIFY2(closeTo(atEnd[0], kRed, 16), qPrintable(QString::number(atEnd[0], 16)));
        QVERIFY2(closeTo(atEnd[1], kBlue, 16), qPrintable(QString::number(atEnd[1], 16)));
        QVERIFY(m_h.errors.isEmpty());
    }

    // Copying acts on what the pane shows: the last good merge after one
    // that failed, nothing once the clear command has emptied the pane.
    void copyActsOnWhatThePaneShows() {
        auto w = makeWindow({m_a, m_b});
        const merge::MergedCopy shown = *w->MergedCopy;
        const QString wide = toQString(writePicture(root() / "wide.png", {Kind::Png, 40000, 2, kRed}));
        add(*w, {wide, wide});
        QCOMPARE(m_h.errors, QStringList{QString::fromUtf8("图片大小超出最大限制！.")});
        QGuiApplication::clipboard()->setText("untouched");
        QTest::keySequence(w.get(), QKeySequence::Copy);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data != nullptr);
        QCOMPARE(data->data("image/jpeg"),
                 QByteArray(reinterpret_cast<const char*>(shown.data()), qsizetype(shown.size())));
        w->guarded([&] { w->muClearClick(); });
        QGuiApplication::clipboard()->setText("untouched");
        QTest::keySequence(w.get(), QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("untouched"));
    }

    // While a layout change merges, the radio buttons are drawn as they are:
    // the clicked one checked and released, the other one unchecked.
    void radioButtonsAreDrawnInTheirRealStateDuringTheMerge() {
        auto w = makeWindow({m_a, m_b});
        bool compared = false;
        QObject::connect(w->longRun(), &ui::LongRun::started, w.get(), [&] {
            QTRY_COMPARE(onScreen(*w->rbZong), drawnNow(*w->rbZong));
            QCOMPARE(onScreen(*w->rbHeng), drawnNow(*w->rbHeng));
            compared = true;
        });
        // The press is drawn before the release that checks the button.
        QTest::mousePress(w->rbZong, Qt::LeftButton, {}, QPoint(8, 8));
        QTRY_COMPARE(onScreen(*w->rbZong), drawnNow(*w->rbZong));
        QTest::mouseRelease(w->rbZong, Qt::LeftButton, {}, QPoint(8, 8));
        QVERIFY(compared);
        QVERIFY(w->rbZong->isChecked());
    }
};

QUILTORA_TEST_WIDGETS_MAIN(TestUndo)
#include "test_undo.moc"
