// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/merge_settings_store.h"
#include "settings/reg_file.h"
#include "support/fixtures.h"
#include "support/test_main.h"
#include "support/window_harness.h"
#include "support/window_probes.h"
#include "ui/untMerge.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <fstream>

using namespace quiltora;
using namespace quiltora::testing;
using collection::Tile;
using ui::TfrmMerger;

namespace {} // namespace

// Selecting, deleting, clearing and swapping tiles, and printing.
class TestSelection : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // initTestCase fills these paths once and every later test shares the files, so a test may
    // open them but must not change or delete them.
    QString m_a, m_b, m_c; // red, blue, green; all 100 x 100
    // init() replaces the harness before each test. It supplies the answer of the file dialog
    // (openAnswer) and collects the reported messages in errors, which tests empty themselves when
    // they want to look at one step alone.
    WindowHarness m_h;
    QString m_lpLog;

    std::filesystem::path root() const { return m_dir.path().toStdString(); }

    // Sets the dialog's answer first, because btnAddPicClick() asks for it at once. With pictures,
    // the add and its merge are over when the window is returned, so a spy attached afterwards
    // starts at zero. The click is not wrapped in guarded(), so a test that expects the add to
    // fail must do it itself.
    std::unique_ptr<TfrmMerger> makeWindow(const QStringList& pictures) {
        m_h.openAnswer = pictures;
        auto w = m_h.makeWindow();
        if (!pictures.isEmpty()) {
            w->btnAddPicClick();
        }
        return w;
    }

    // The stand-in `lp` records its arguments and the file it was given.
    void installFakeLp(bool fails) {
        const QString bin = m_dir.path() + "/bin";
        std::filesystem::create_directories(bin.toStdString());
        m_lpLog = m_dir.path() + "/lp-log";
        // The log is emptied on each call, so arguments recorded by an earlier test or data row
        // cannot satisfy a check in this one.
        std::filesystem::remove_all(m_lpLog.toStdString());
        std::filesystem::create_directories(m_lpLog.toStdString());
        std::ofstream script((bin + "/lp").toStdString());
        // `printf` writes one argument per line, the empty `for last` loop leaves the final
        // argument in $last, and that file is copied while `lp` runs. Called as `lp --
        // /t/PrintImg.jpg`, it leaves "--" and the path as two lines in "args" and the picture's
        // bytes in "file".
        script << "#!/bin/sh\n"
               << "printf '%s\\n' \"$@\" > '" << m_lpLog.toStdString() << "/args'\n"
               << "for last; do :; done\n"
               << "cp \"$last\" '" << m_lpLog.toStdString() << "/file'\n";
        // The failing variant still records everything first, then writes its reason to standard
        // error and exits with 1.
        if (fails) {
            script << "echo 'lp: Error - No default destination.' >&2\nexit 1\n";
        }
        // The script must be flushed and closed before it is run: an open stream may still hold
        // part of the text, and Linux refuses to execute a file that is open for writing.
        script.close();
        // A file made by ofstream has no execute permission, and without it the search through
        // PATH would pass over the script.
        std::filesystem::permissions((bin + "/lp").toStdString(), std::filesystem::perms::owner_all);
        const QByteArray path = qgetenv("PATH");
        // PATH is changed for the whole process and stays so for later tests. The check keeps
        // repeated calls from adding the folder again; rewriting the script is enough to switch
        // between the working and the failing printer.
        if (!path.startsWith(bin.toUtf8())) {
            qputenv("PATH", bin.toUtf8() + ":" + path);
        }
    }

private Q_SLOTS:
    // Qt Test runs this once, before the first test. TMPDIR is set here so that every window made
    // later writes its print file below m_dir, where the tests look for it.
    void initTestCase() {
        m_a = QString::fromStdString(writePicture(root() / "a.png", {Kind::Png, 100, 100, kRed}).string());
        m_b = QString::fromStdString(writePicture(root() / "b.png", {Kind::Png, 100, 100, kBlue}).string());
        m_c = QString::fromStdString(writePicture(root() / "c.png", {Kind::Png, 100, 100, kGreen}).string());
        // The temporary folder of the preview's print route.
        qputenv("TMPDIR", (m_dir.path() + "/tmp").toUtf8());
        // The folder is shared by all tests, so a print file left by one is visible to the next;
        // tests that check for the file's absence or count files remove old ones first or rely on
        // the earlier tests having done so.
        std::filesystem::create_directories(root() / "tmp");
    }

    // Qt Test runs this before every test function and every data row. The fresh harness drops the
    // messages, dialog answer and print service of the previous one, and the settings path keeps
    // the window's settings inside the temporary folder.
    void init() {
        m_h = WindowHarness{};
        m_h.settingsFile = root() / "config" / "Tilemoor.reg";
    }

    void timerIsAPreciseThreeSecondOneShot() {
        auto w = makeWindow({});
        QCOMPARE(w->tmr1->interval(), 3000);
        QVERIFY(w->tmr1->isSingleShot());
        QCOMPARE(w->tmr1->timerType(), Qt::PreciseTimer);
        QVERIFY(!w->tmr1->isActive());
    }

    void pressSelectsAtOnceAndTheTimerRestoresTheMerge() {
        auto w = makeWindow({m_a, m_b, m_c});
        // Attached after makeWindow(), so the merge made by adding the three pictures is not
        // counted.
        QSignalSpy merges(w.get(), &TfrmMerger::merged);
        Tile* second = w->tiles().at(1);
        QTest::mousePress(second, Qt::LeftButton, {}, QPoint(50, 50));
        QCOMPARE(w->SelectedTile.data(), second);
        QVERIFY(w->btnDelPic->isVisible() && w->btnclear->isVisible());
        // The buttons follow the selected tile. The first tile stands at x = 6 and its delete
        // button at 91, an offset of 85; the second tile is 112 further on, which gives 6 + 112 +
        // 85 = 203.
        QCOMPARE(w->btnDelPic->pos(), QPoint(203, 5));
        QCOMPARE(w->btnclear->pos(), QPoint(203, 86));
        QVERIFY(w->tmr1->isActive());
        // The preview shows the selected picture alone.
        QVERIFY(closeTo(previewCentre(*w), kBlue, 2));
        // The release adds no second click and no merge.
        QTest::mouseRelease(second, Qt::LeftButton, {}, QPoint(50, 50));
        // A press and release together must act as one click, and selecting only changes the
        // preview, so no merge has been signalled yet.
        QCOMPARE(merges.count(), 0);
        // The buttons are drawn over the tiles: they come last among the panel's children.
        const QObjectList children = w->pnl1->children();
        QVERIFY(children.indexOf(w->btnclear) > children.indexOf(second));
        QVERIFY(children.indexOf(w->btnDelPic) > children.indexOf(second));
        // A second press while the timer runs does not restart it.
        const int before = w->tmr1->remainingTime();
        // The wait lets the timer lose some time. Had the next press restarted it, the remaining
        // time would be back near 3000 ms and not below the earlier reading.
        QTest::qWait(20);
        QTest::mousePress(w->tiles().at(0), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(w->tmr1->remainingTime() < before);
        QCOMPARE(w->btnDelPic->pos(), QPoint(91, 5));
        // Expiry: buttons hidden, the merge returns.
        w->tmr1->setInterval(30);
        // start() on a running timer begins again with the shortened interval, so the test waits
        // about 30 ms instead of three seconds.
        w->tmr1->start();
        QTRY_VERIFY(!w->btnDelPic->isVisible());
        QVERIFY(!w->btnclear->isVisible());
        QCOMPARE(merges.count(), 1);
        // The last press was on the red tile, so blue in the centre shows that the merge is back:
        // blue is the middle one of the three pictures. The tolerance is wider than for a single
        // picture because the merge is compressed as JPEG.
        QVERIFY(closeTo(previewCentre(*w), kBlue, 8));
        QCOMPARE(w->tiles().size(), 3);
    }

    // Deleting the selected tile: the list and Save follow, the merge runs
    // only with two or more pictures left, and the last one leaves the pane
    // empty and printing off.
    void deleteDownToNothing() {
        auto w = makeWindow({m_a, m_b, m_c});
        QSignalSpy merges(w.get(), &TfrmMerger::merged);
        // Selects and deletes by calling the handlers directly. PicClick() has to come first,
        // since the delete acts on the selected tile. The index counts the tiles present at the
        // time of the call, not the original three.
        const auto deleteTile = [&](int index) {
            w->PicClick(w->tiles().at(index));
            w->btnDelPicClick();
        };
        deleteTile(0);
        QCOMPARE(*w->PictureList, (QStringList{m_b, m_c}));
        // The remaining tiles move up, so the blue one now stands where the red one stood.
        QCOMPARE(w->tiles().at(0)->x(), 6);
        QCOMPARE(merges.count(), 1);
        QVERIFY(w->btnSave->isEnabled());
        QVERIFY(!w->btnDelPic->isVisible());
        // A delete hides only its own button; the clear button stays until the timer runs out.
        QVERIFY(w->btnclear->isVisible());
        // Index 1 is now the green picture. One picture is left, so Save goes off and no merge
        // follows at once: the count stays at 1.
        deleteTile(1);
        QCOMPARE(*w->PictureList, QStringList{m_b});
        QCOMPARE(merges.count(), 1);
        QVERIFY(!w->btnSave->isEnabled());
        // The preview keeps the deleted picture until the timer merges the rest.
        QVERIFY(closeTo(previewCentre(*w), kGreen, 2));
        w->tmr1->setInterval(10);
        w->tmr1->stop();
        w->tmr1->start();
        // The timer's merge accepts a single picture, unlike the delete, which merges only with
        // two or more left.
        QTRY_COMPARE(merges.count(), 2);
        QVERIFY(closeTo(previewCentre(*w), kBlue, 2));
        // Polled rather than checked at once, so that pending events can run before the action's
        // state is judged.
        QTRY_VERIFY(w->actPrint->isEnabled());
        // The last one: as after clearing the list, nothing is left to show
        // or print.
        deleteTile(0);
        // Removing the last picture must leave every trace of it gone together: the list, the
        // count in the status bar, the preview and both ways to print.
        QVERIFY(w->PictureList->isEmpty());
        QCOMPARE(w->stat1->panelText(0), QString("图片数：0"));
        QVERIFY(!w->img1->hasPicture());
        QTRY_VERIFY(!w->actPrint->isEnabled());
        QVERIFY(!w->btnPrint->isEnabled());
        // A click on the empty pane prints nothing.
        std::filesystem::remove(root() / "tmp" / "PrintImg.jpg");
        w->guarded([&] { w->img1Click(); });
        QVERIFY(!std::filesystem::exists(root() / "tmp" / "PrintImg.jpg"));
        w->tmr1->stop();
        w->tmr1->start();
        QTRY_VERIFY(!w->tmr1->isActive());
        // The timer was run once more with an empty list and must neither merge nor bring a
        // picture back, so the count is still the 2 from before.
        QCOMPARE(merges.count(), 2);
        QVERIFY(!w->img1->hasPicture());
        QVERIFY(m_h.errors.isEmpty());
    }

    void clearWithButtonsShownThenDelete() {
        auto w = makeWindow({m_a, m_b, m_c});
        QSignalSpy merges(w.get(), &TfrmMerger::merged);
        w->PicClick(w->tiles().at(2));
        // Taken by value before the clear, so the later comparison is against the old bytes and
        // not against the window's own copy.
        const auto lastCopy = *w->MergedCopy;
        w->btnclear->click();
        QVERIFY(w->tiles().isEmpty());
        QVERIFY(w->PictureList->isEmpty());
        QVERIFY(!w->img1->hasPicture());
        QCOMPARE(w->stat1->panelText(0), QString("图片数：0"));
        QVERIFY(!w->btnSave->isEnabled());
        QCOMPARE(w->pnl1->width(), 506);
        // Clearing does not touch the two buttons; they go when one is used or the timer expires.
        // This is what makes a click on delete without a tile possible at all.
        QVERIFY(w->btnDelPic->isVisible() && w->btnclear->isVisible());
        // Clearing empties the pane but keeps the bytes of the last merge in memory. What stops
        // printing is the disabled action, checked next, not an empty copy.
        QCOMPARE(*w->MergedCopy, lastCopy);
        QTRY_VERIFY(!w->actPrint->isEnabled());
        // The delete button still shows, but its tile is gone: nothing happens.
        w->btnDelPic->click();
        QVERIFY(!w->btnDelPic->isVisible());
        QVERIFY(w->PictureList->isEmpty());
        // The timer merges nothing.
        w->tmr1->setInterval(10);
        w->tmr1->stop();
        w->tmr1->start();
        // Expiry with no tiles left still has to hide the clear button, though there is nothing to
        // merge.
        QTRY_VERIFY(!w->btnclear->isVisible());
        QCOMPARE(merges.count(), 0);
        QVERIFY(m_h.errors.isEmpty());
    }

    // Clearing an empty window must be harmless and end in the same state as clearing a full one,
    // with the panel at the same width of 506.
    void clearFromTheMenuWithNoTiles() {
        auto w = makeWindow({});
        w->muClear->trigger();
        QVERIFY(w->PictureList->isEmpty());
        QCOMPARE(w->pnl1->width(), 506);
        QVERIFY(!w->img1->hasPicture());
        QVERIFY(!w->btnDelPic->isVisible());
    }

    void dropOnAnotherTileSwaps() {
        auto w = makeWindow({m_a, m_b, m_c});
        QSignalSpy merges(w.get(), &TfrmMerger::merged);
        // A copy of the pointers, kept to show further down that the swap exchanges the pictures
        // and leaves the tile objects in their places.
        const QList<Tile*> tiles = w->tiles();
        QTest::mousePress(tiles[0], Qt::LeftButton, {}, QPoint(50, 50));
        // The drop handler is called directly, without a real drag. The press before it selects
        // the first tile, and that selection has to survive the swap.
        w->img1DragDrop(tiles[2], tiles[0]);
        QCOMPARE(tilePaths(*w), (QStringList{m_c, m_b, m_a}));
        QCOMPARE(*w->PictureList, (QStringList{m_c, m_b, m_a}));
        QCOMPARE(w->tiles(), tiles);
        QCOMPARE(tiles[0]->x(), 6);
        QCOMPARE(merges.count(), 1);
        QCOMPARE(w->SelectedTile.data(), tiles[0]);
        QVERIFY(closeTo(tiles[0]->picture().pixel(55, 55), kGreen, 2));
        QVERIFY(closeTo(tiles[2]->picture().pixel(55, 55), kRed, 2));
        // Reads the merged bytes themselves, not the preview. With pictures 100 wide side by side,
        // x = 50 lies in the first and x = 250 in the third as long as the gap is at most 25,
        // since the third starts at 200 plus two gaps.
        const QImage merged = readPicture(*w->MergedCopy);
        QVERIFY(closeTo(merged.pixel(50, 50), kGreen, 16));
        QVERIFY(closeTo(merged.pixel(250, 50), kRed, 16));
        // The delete now removes the picture the selected tile shows.
        w->btnDelPicClick();
        // The first tile is still selected but shows green since the swap, so m_c goes and blue
        // and red remain.
        QCOMPARE(*w->PictureList, (QStringList{m_b, m_a}));
        // Dropping a tile on itself changes no path but rebuilds and merges.
        w->img1DragDrop(w->tiles()[1], w->tiles()[1]);
        QCOMPARE(*w->PictureList, (QStringList{m_b, m_a}));
        // One merge for the swap, one for the delete that left two pictures and one for the drop
        // on itself make 3.
        QCOMPARE(merges.count(), 3);
    }

    void rightOrMiddlePressOpensTheMenu_data() {
        QTest::addColumn<int>("button");
        QTest::newRow("right") << int(Qt::RightButton);
        QTest::newRow("middle") << int(Qt::MiddleButton);
    }
    void rightOrMiddlePressOpensTheMenu() {
        QFETCH(int, button);
        auto w = makeWindow({m_a, m_b});
        QTest::mousePress(w->tiles().at(1), Qt::MouseButton(button), {}, QPoint(10, 10));
        QTRY_VERIFY(w->pm1->isVisible());
        QCOMPARE(w->pm1->actions().size(), 1);
        QCOMPARE(w->pm1->actions().front()->text(), QString("清除图片列表"));
        // Opening the menu neither selects the tile nor starts the timer, so the preview keeps
        // showing the merge.
        QVERIFY(w->SelectedTile.isNull());
        QVERIFY(!w->tmr1->isActive());
        // An open popup menu takes the mouse input, so it is closed before the test ends.
        w->pm1->close();
    }

    // Goes from empty to one dropped picture and back to empty. One picture is enough to enable
    // printing. The first check needs a tmp folder without PrintImg.jpg, so tests that run earlier
    // must leave none behind.
    void printCommandFollowsThePreview() {
        auto w = makeWindow({});
        QTRY_VERIFY(!w->actPrint->isEnabled());
        w->guarded([&] { w->img1Click(); });
        QVERIFY(!std::filesystem::exists(root() / "tmp" / "PrintImg.jpg"));
        w->FormDropFiles({m_a});
        QTRY_VERIFY(w->actPrint->isEnabled());
        QVERIFY(w->btnPrint->isEnabled());
        w->muClearClick();
        QTRY_VERIFY(!w->actPrint->isEnabled());
    }

    // Both routes write the whole in-memory copy into the temporary folder
    // and hand the file to lp, without a shell.
    void printRoutes_data() {
        QTest::addColumn<bool>("button");
        QTest::newRow("print button") << true;
        QTest::newRow("preview click") << false;
    }
    void printRoutes() {
        QFETCH(bool, button);
        installFakeLp(false);
        auto w = makeWindow({m_a, m_b});
        // A single picture previewed still prints the last merge.
        w->PicClick(w->tiles().at(1));
        const QString expected = m_dir.path() + "/tmp/PrintImg.jpg";
        // Removed first, so that the file compared below must have been written by this run.
        QFile::remove(expected);
        // A click on a disabled button does nothing, so this branch waits for the action to be
        // enabled; the click on the preview does not go through the button.
        if (button) {
            QTRY_VERIFY(w->actPrint->isEnabled());
            w->btnPrint->click();
        } else {
            QTest::mouseClick(w->img1, Qt::LeftButton, {}, QPoint(100, 100));
        }
        QVERIFY2(m_h.errors.isEmpty(), qPrintable(m_h.errors.join('\n')));
        const std::string merged(w->MergedCopy->begin(), w->MergedCopy->end());
        QCOMPARE(fileBytes(expected.toStdString()), merged);
        // The only arguments are "--" and the path. "--" ends the options, so a path can never be
        // read as one, and the exact match also shows that nothing else is passed.
        QCOMPARE(QString::fromStdString(fileBytes((m_lpLog + "/args").toStdString())),
                 "--\n" + expected + "\n");
        QCOMPARE(fileBytes((m_lpLog + "/file").toStdString()), merged);
        // Nothing beside the executable.
        QVERIFY(!QFile::exists(QCoreApplication::applicationDirPath() + "/PrintImg.jpg"));
        QFile::remove(expected);
    }

    // The print file's name says what the copy holds: the type of the last
    // merge into it, which a Save changes only from the next merge on.
    void printFileIsNamedAfterTheCopysType_data() {
        QTest::addColumn<QString>("saveAs");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QByteArray>("magic");
        QTest::newRow("JPEG") << "out.jpg"
                              << "PrintImg.jpg" << QByteArray("\xFF\xD8\xFF");
        QTest::newRow("PNG") << "out.png"
                             << "PrintImg.png" << QByteArray("\x89PNG");
        QTest::newRow("BMP") << "out.bmp"
                             << "PrintImg.bmp" << QByteArray("BM");
    }
    void printFileIsNamedAfterTheCopysType() {
        QFETCH(QString, saveAs);
        QFETCH(QString, printed);
        QFETCH(QByteArray, magic);
        installFakeLp(false);
        auto w = makeWindow({m_a, m_b});
        // The rows share the tmp folder, and the count at the end would include a file left by the
        // previous row.
        for (const char* name : {"PrintImg.jpg", "PrintImg.png", "PrintImg.bmp"}) {
            std::filesystem::remove(root() / "tmp" / name);
        }
        const QString target = m_dir.path() + "/" + saveAs;
        w->OutputMimeType = merge::OutputMimeTypeForFileName(target.toStdString());
        w->MergeToFile(target);
        // Saving changes the type only for merges still to come. Clicking the layout button causes
        // such a merge, which puts the copy into the new type; without it the copy would still be
        // the earlier JPEG.
        w->rbZong->click();
        w->guarded([&] { w->img1Click(); });
        QVERIFY2(m_h.errors.isEmpty(), qPrintable(m_h.errors.join('\n')));
        const QString expected = m_dir.path() + "/tmp/" + printed;
        const std::string bytes = fileBytes(expected.toStdString());
        QCOMPARE(QByteArray::fromStdString(bytes.substr(0, std::size_t(magic.size()))), magic);
        QCOMPARE(bytes, std::string(w->MergedCopy->begin(), w->MergedCopy->end()));
        QCOMPARE(QString::fromStdString(fileBytes((m_lpLog + "/args").toStdString())),
                 "--\n" + expected + "\n");
        // Counts every file whose name begins with PrintImg, so writing a second one under the old
        // type's name would be noticed.
        std::size_t printFiles = 0;
        for (const auto& entry : std::filesystem::directory_iterator(root() / "tmp")) {
            printFiles += entry.path().filename().string().starts_with("PrintImg") ? 1 : 0;
        }
        QCOMPARE(printFiles, std::size_t{1});
    }

    // A merge stopped at the size limit keeps the pane's picture and the
    // copy it was merged into: printing prints what the pane shows.
    void printAfterAFailedMergePrintsWhatThePaneShows() {
        installFakeLp(false);
        auto w = makeWindow({m_a, m_b});
        // Both are kept by value before the failing merge: the bytes for printing and the image
        // for the pane.
        const merge::MergedCopy shown = *w->MergedCopy;
        const QImage preview = w->img1->picture();
        // Two pictures 40000 pixels wide need at least 80000 side by side, which is past the size
        // limit, while a height of 2 keeps the files small.
        const QString wide =
            QString::fromStdString(writePicture(root() / "wide.png", {Kind::Png, 40000, 2, kRed}).string());
        w->guarded([&] { w->FormDropFiles({wide, wide}); });
        QCOMPARE(m_h.errors, QStringList{QString::fromUtf8("图片大小超出最大限制！.")});
        QCOMPARE(*w->MergedCopy, shown);
        QCOMPARE(w->img1->picture(), preview);
        std::filesystem::remove(root() / "tmp" / "PrintImg.jpg");
        std::filesystem::remove(m_lpLog.toStdString() + "/args");
        // The size message has been checked; emptying the list lets the next check see only what
        // printing reports.
        m_h.errors.clear();
        w->guarded([&] { w->img1Click(); });
        QVERIFY2(m_h.errors.isEmpty(), qPrintable(m_h.errors.join('\n')));
        QCOMPARE(fileBytes((m_lpLog + "/file").toStdString()), std::string(shown.begin(), shown.end()));
    }

    // Before anything could be merged, a picture in the pane (a clicked
    // tile) still has nothing behind it to print.
    void printWithNothingMergedSaysSo() {
        installFakeLp(false);
        const QString wide =
            QString::fromStdString(writePicture(root() / "wide.png", {Kind::Png, 40000, 2, kRed}).string());
        // The window starts empty and the add is guarded here, because makeWindow() with pictures
        // would run the failing merge outside guarded().
        auto w = makeWindow({});
        m_h.openAnswer = {wide, wide};
        w->guarded([&] { w->btnAddPicClick(); });
        // The failed merge leaves no copy, yet the tiles were created, so one can still be clicked
        // and shown.
        QVERIFY(w->MergedCopy->empty());
        w->PicClick(w->tiles().at(0));
        QVERIFY(w->img1->hasPicture());
        std::filesystem::remove(m_lpLog.toStdString() + "/args");
        m_h.errors.clear();
        w->guarded([&] { w->img1Click(); });
        QCOMPARE(m_h.errors, QStringList{QString::fromUtf8("没有可打印的图片.")});
        QVERIFY(!std::filesystem::exists(m_lpLog.toStdString() + "/args"));
    }

    // The print service is given the window as the owner of what it shows.
    void printServiceIsGivenTheWindowAsOwner() {
        // Takes the place of the real print service, so no `lp` is needed. It notes each call and
        // returns a default result, which the window treats as success: no error is reported
        // below.
        struct Recorder final : ui::PrintService {
            std::vector<std::pair<std::filesystem::path, ui::NativeWindow>> calls;
            ui::PrintResult printFile(const std::filesystem::path& path, ui::NativeWindow owner) override {
                calls.emplace_back(path, owner);
                return {};
            }
        };
        const auto recorder = std::make_shared<Recorder>();
        // Set before the window is made, as makeWindow() works from the harness as it stands. The
        // test keeps its own share of the recorder to read the calls afterwards.
        m_h.printService = recorder;
        m_h.openAnswer = {m_a, m_b};
        const auto window = m_h.makeWindow();
        TfrmMerger& w = *window;
        w.btnAddPicClick();
        QTRY_VERIFY(w.actPrint->isEnabled());
        w.btnPrint->click();
        w.guarded([&] { w.img1Click(); });
        QVERIFY2(m_h.errors.isEmpty(), qPrintable(m_h.errors.join('\n')));
        // One call from the button and one from the click on the preview.
        QCOMPARE(recorder->calls.size(), std::size_t{2});
        for (const auto& [path, owner] : recorder->calls) {
            QCOMPARE(path, root() / "tmp" / "PrintImg.jpg");
            QVERIFY(owner != 0);
            QCOMPARE(owner, static_cast<ui::NativeWindow>(w.winId()));
        }
    }

    // lp's reason, in English whatever the desktop's language, is said in
    // the window's; the print file stays.
    void failingPrinterSaysWhyInTheWindowsLanguage() {
        installFakeLp(true);
        auto w = makeWindow({m_a, m_b});
        w->guarded([&] { w->img1Click(); });
        QCOMPARE(m_h.errors, QStringList{"没有可用的打印机."});
        // The file is written before `lp` is asked, and a refusal does not remove it.
        QVERIFY(std::filesystem::exists(root() / "tmp" / "PrintImg.jpg"));
    }

    void printFileThatCannotBeWrittenIsReportedAndNothingPrinted() {
        installFakeLp(false);
        auto w = makeWindow({m_a, m_b});
        // The temporary folder's print file name is taken by a folder.
        std::filesystem::remove(root() / "tmp" / "PrintImg.jpg");
        // A folder cannot be opened as a file for writing whatever rights the user has, so this
        // also fails when the tests run as root, where permission bits would not.
        std::filesystem::create_directories(root() / "tmp" / "PrintImg.jpg");
        std::filesystem::remove(m_lpLog.toStdString() + "/args");
        w->guarded([&] { w->img1Click(); });
        QCOMPARE(m_h.errors.size(), 1);
        // Only the path is looked for, so the rest of the message may be worded freely.
        QVERIFY2(m_h.errors.front().contains(m_dir.path() + "/tmp/PrintImg.jpg"),
                 qPrintable(m_h.errors.front()));
        QVERIFY(!std::filesystem::exists(m_lpLog.toStdString() + "/args"));
        // The name must be free again, or every later print to this folder would fail.
        std::filesystem::remove_all(root() / "tmp" / "PrintImg.jpg");
    }
};

// A class with Q_OBJECT defined in a .cpp file needs its moc output included after it, which the
// next line does.
QUILTORA_TEST_WIDGETS_MAIN(TestSelection)
#include "test_selection.moc"
