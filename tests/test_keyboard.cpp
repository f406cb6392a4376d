// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/merge_settings_store.h"
#include "settings/reg_file.h"
#include "support/fixtures.h"
#include "support/test_main.h"
#include "support/window_harness.h"
#include "support/window_probes.h"
#include "ui/clipboard_exchange.h"
#include "ui/untMerge.h"

#include <QAction>
#include <QClipboard>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

using namespace quiltora;
using namespace quiltora::testing;
using collection::Tile;
using ui::TfrmMerger;

namespace {

// Records the files it is asked to print.
class RecordingPrinter : public ui::PrintService {
public:
    // Returns a default PrintResult and keeps the path, so a test counts the print requests by the
    // size of `printed` and nothing reaches a real printer.
    ui::PrintResult printFile(const std::filesystem::path& path, ui::NativeWindow) override {
        printed << QString::fromStdString(path.string());
        return {};
    }
    QStringList printed;
};

} // namespace

// The keyboard commands, the tiles' focus, the clipboard and dragging the
// preview out.
class TestKeyboard : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Full paths as strings, filled once in initTestCase. The tests compare them with the tiles'
    // paths, so the spelling has to stay exactly as written there.
    QString m_a, m_b, m_c; // red, blue, green; 100 x 100
    // Stands in for what a user answers: openAnswer and saveAnswer are what the dialogs return,
    // openDialogs counts the open dialogs and errors collects the messages. One object serves the
    // whole class, so init has to reset it.
    WindowHarness m_h;
    // Replaced before each test and each data row by init, then handed to the harness in
    // makeWindow. A window made before that replacement would still print to the old one.
    std::shared_ptr<RecordingPrinter> m_printer;

    std::filesystem::path root() const { return m_dir.path().toStdString(); }
    QString file(const QString& name) const { return m_dir.path() + "/" + name; }

    // Pictures go in through the window's own add command, with the dialog's answer prepared, so
    // they arrive as one intake. The undo rows of shortcuts() rely on that: one step back empties
    // the strip.
    std::unique_ptr<TfrmMerger> makeWindow(const QStringList& pictures = {}) {
        m_h.printService = m_printer;
        // The window has to be the active one, because Qt runs shortcuts and gives keyboard focus
        // in the active window.
        auto w = m_h.makeWindow(WindowHarness::Show::Active);
        if (!pictures.isEmpty()) {
            m_h.openAnswer = pictures;
            w->btnAddPicClick();
            // The intake above opened a dialog of its own. Counting starts again here so that a
            // test sees the dialogs it causes itself.
            m_h.openDialogs = 0;
        }
        return w;
    }

private Q_SLOTS:
    // Runs once, before the first test; the three pictures are shared and no test changes them.
    void initTestCase() {
        m_a = QString::fromStdString(writePicture(root() / "a.png", {Kind::Png, 100, 100, kRed}).string());
        m_b = QString::fromStdString(writePicture(root() / "b.png", {Kind::Png, 100, 100, kBlue}).string());
        m_c = QString::fromStdString(writePicture(root() / "c.png", {Kind::Png, 100, 100, kGreen}).string());
        // Set before any window exists. On Linux QStandardPaths takes the data folder from this
        // variable, and pasteOfImageData expects its files under "/data" in the temporary folder
        // rather than in the real home folder.
        qputenv("XDG_DATA_HOME", (m_dir.path() + "/data").toUtf8());
        qputenv("XDG_CACHE_HOME", (m_dir.path() + "/cache").toUtf8());
    }

    // Qt Test calls this before each test function and again before each data row, so the rows
    // can't see each other's errors, answers or prints.
    void init() {
        m_h.settingsFile = root() / "config" / "Tilemoor.reg";
        m_h.errors.clear();
        m_h.openDialogs = 0;
        m_h.saveAnswer.clear();
        m_h.openAnswer.clear();
        m_printer = std::make_shared<RecordingPrinter>();
        // The clipboard belongs to the whole application and outlives the windows, so what an
        // earlier row copied would otherwise still be there to paste.
        QGuiApplication::clipboard()->clear();
    }

    // Each shortcut runs its command exactly while the command is offered.
    void shortcuts_data() {
        // How many of the three pictures are loaded, counted from the front: 2 means red and blue.
        QTest::addColumn<int>("pictures");
        QTest::addColumn<bool>("selectFirst");
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("expect");
        QTest::newRow("Ctrl+O opens the dialog") << 0 << false << QKeySequence("Ctrl+O") << "open";
        QTest::newRow("Ctrl+S saves with two pictures") << 2 << false << QKeySequence("Ctrl+S") << "save";
        // Saving and printing have different thresholds: one picture isn't enough for Ctrl+S,
        // while the Ctrl+P row below prints with one.
        QTest::newRow("Ctrl+S does nothing with one") << 1 << false << QKeySequence("Ctrl+S") << "nothing";
        QTest::newRow("Ctrl+P prints a merged picture") << 1 << false << QKeySequence("Ctrl+P") << "print";
        QTest::newRow("Ctrl+P does nothing with no preview")
            << 0 << false << QKeySequence("Ctrl+P") << "nothing";
        QTest::newRow("Delete deletes the selected tile") << 3 << true << QKeySequence("Delete") << "delete";
        QTest::newRow("Delete does nothing without selection")
            << 3 << false << QKeySequence("Delete") << "nothing";
        QTest::newRow("Esc does nothing without a merge") << 2 << false << QKeySequence("Esc") << "nothing";
        QTest::newRow("Ctrl+Z takes the intake back") << 2 << false << QKeySequence("Ctrl+Z") << "undo";
        QTest::newRow("Ctrl+Z from a selected tile") << 3 << true << QKeySequence("Ctrl+Z") << "undo";
        QTest::newRow("Ctrl+Shift+Z with nothing undone")
            << 2 << false << QKeySequence("Ctrl+Shift+Z") << "nothing";
        QTest::newRow("Ctrl+Y with nothing undone") << 2 << false << QKeySequence("Ctrl+Y") << "nothing";
    }
    void shortcuts() {
        QFETCH(int, pictures);
        QFETCH(bool, selectFirst);
        QFETCH(QKeySequence, keys);
        QFETCH(QString, expect);
        // mid(0, 0) gives an empty list, for which makeWindow skips the intake, so that row starts
        // with an empty strip.
        auto w = makeWindow(QStringList{m_a, m_b, m_c}.mid(0, pictures));
        if (selectFirst) {
            // The middle of a 100 x 100 tile, away from the delete button in its upper right
            // corner. The button becoming visible is taken as proof that the click selected the
            // tile.
            QTest::mouseClick(w->tiles().at(0), Qt::LeftButton, {}, QPoint(50, 50));
            QVERIFY(w->btnDelPic->isVisible());
        }
        // The focus where a user leaves it: on the tile just clicked, or on a
        // button (a tile that loses the focus hides its delete button).
        if (!selectFirst) {
            w->btnAddPic->setFocus();
        }
        // Both answers are prepared in each row, whatever it expects. A key that ran the wrong
        // command would then leave a trace: a dialog counted, a file written or a tile added.
        m_h.openAnswer = {m_c};
        m_h.saveAnswer = file("by-key.jpg");
        // The check below takes the file's existence as proof of a save, so one left by an earlier
        // row has to go first.
        QFile::remove(m_h.saveAnswer);
        const QStringList before = tilePaths(*w);
        QTest::keySequence(w.get(), keys);
        // Each effect is checked in each row, so "nothing" means no dialog, no file, no print and
        // an unchanged strip.
        QCOMPARE(m_h.openDialogs, expect == "open" ? 1 : 0);
        QCOMPARE(QFileInfo::exists(m_h.saveAnswer), expect == "save");
        QCOMPARE(m_printer->printed.size(), expect == "print" ? 1 : 0);
        // Starts from the strip before the key. With three pictures, "delete" leaves blue and
        // green; with none, "open" leaves green alone.
        QStringList after = before;
        if (expect == "open") {
            after << m_c;
        } else if (expect == "delete") {
            after.removeFirst();
        } else if (expect == "undo") {
            after.clear(); // the window's one step: the pictures' intake
        }
        QCOMPARE(tilePaths(*w), after);
        QVERIFY2(m_h.errors.isEmpty(), qPrintable(m_h.errors.join('\n')));
    }

    // A tile takes the focus with a click, shows a mark, and the arrow keys
    // move the selection along the strip (the preview follows), stopping at
    // either end.
    void arrowKeysMoveTheSelection() {
        auto w = makeWindow({m_a, m_b, m_c});
        const QList<Tile*> strip = w->tiles();
        // Grabbed before the tile has had the focus, as the reference for the focus mark below.
        const QImage unfocused = strip[1]->grab().toImage();
        QTest::mouseClick(strip[0], Qt::LeftButton, {}, QPoint(50, 50));
        QCOMPARE(QApplication::focusWidget(), strip[0]);
        QTest::keyClick(strip[0], Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget(), strip[1]);
        QCOMPARE(w->SelectedTile.data(), strip[1]);
        QVERIFY(closeTo(previewCentre(*w), kBlue, 2));
        // The delete button follows the selection: 85 to the right of the tile's left edge and 5
        // from the top, in the strip's coordinates.
        QCOMPARE(w->btnDelPic->pos(), QPoint(strip[1]->x() + 85, 5));
        // The focus mark: the border differs, the middle does not.
        const QImage focused = strip[1]->grab().toImage();
        // Columns 0 and 2 of row 55 lie in the left border and must change with the focus; column
        // 55 of the same row is inside the picture and must not.
        QVERIFY(focused.pixel(0, 55) != unfocused.pixel(0, 55));
        QVERIFY(focused.pixel(2, 55) != unfocused.pixel(2, 55));
        QCOMPARE(focused.pixel(55, 55), unfocused.pixel(55, 55));
        QTest::keyClick(strip[1], Qt::Key_Right);
        // The strip ends at index 2, so this second Right has nowhere to go and the selection
        // stays on green.
        QTest::keyClick(strip[2], Qt::Key_Right);
        QCOMPARE(w->SelectedTile.data(), strip[2]);
        QVERIFY(closeTo(previewCentre(*w), kGreen, 2));
        // Three Lefts from index 2 go to 1, to 0 and then stay at 0, which shows that the left end
        // doesn't wrap round.
        QTest::keyClick(strip[2], Qt::Key_Left);
        QTest::keyClick(strip[1], Qt::Key_Left);
        QTest::keyClick(strip[0], Qt::Key_Left);
        QCOMPARE(w->SelectedTile.data(), strip[0]);
        QCOMPARE(QApplication::focusWidget(), strip[0]);
        // The selection made by keys is deleted by the Delete key.
        QTest::keyClick(strip[0], Qt::Key_Right);
        // Right has just moved the selection from index 0 to 1, so blue goes and red and green
        // remain. The key is sent to the window, not to the tile, and so arrives as a shortcut.
        QTest::keySequence(w.get(), QKeySequence("Delete"));
        QCOMPARE(tilePaths(*w), (QStringList{m_a, m_c}));
    }

    // Tab visits the controls that show they have the focus, and nothing
    // that doesn't (the panels, the strip's box, the glyph buttons).
    void tabVisitsOnlyControlsThatShowTheFocus() {
        auto w = makeWindow({m_a, m_b});
        w->btnAddPic->setFocus();
        QList<QWidget*> visited;
        // Each Tab goes to whatever widget has the focus at that moment. Twelve presses are enough
        // for the focus to come round again, and a widget met twice is noted once.
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            if (!visited.contains(now)) {
                visited << now;
            }
        }
        for (QWidget* now : visited) {
            // The focus can be on the editor inside a spin box rather than on the box itself, so a
            // widget whose parent is a spin box passes too.
            const bool shows = qobject_cast<QPushButton*>(now) != nullptr ||
                               qobject_cast<QRadioButton*>(now) != nullptr ||
                               qobject_cast<QAbstractSpinBox*>(now) != nullptr ||
                               (now != nullptr && now->parentWidget() != nullptr &&
                                qobject_cast<QAbstractSpinBox*>(now->parentWidget()) != nullptr) ||
                               qobject_cast<Tile*>(now) != nullptr;
            QVERIFY2(shows, now != nullptr
                                ? qPrintable(now->objectName() + " " + now->metaObject()->className())
                                : "no focus");
        }
        // The starting button was not noted before the loop, so finding it here means that Tab
        // came back to it: the chain is a closed ring.
        QVERIFY(visited.contains(w->btnAddPic));
        QVERIFY(visited.contains(w->tiles().at(0)));
        QVERIFY(!visited.contains(w->pnl2));
        QVERIFY(!visited.contains(w->scrlbx1));
    }

    // Ctrl+V with copied files takes them as a drop does: the name test
    // applies, the paths are kept as they were copied, and a merge follows.
    void pasteOfFiles_data() {
        // Selects which clipboard format carries the names; "prose" carries a sentence in their
        // place.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("accepted");
        // The .txt name is dropped without an error message, and the two pictures around it keep
        // their order.
        QTest::newRow("URLs") << "urls" << QStringList{"a.png", "notes.txt", "b.png"}
                              << QStringList{"a.png", "b.png"};
        // The names are out of alphabetical order on purpose of the check: the tiles must come in
        // the order copied, green before red.
        QTest::newRow("GNOME's copied files")
            << "gnome" << QStringList{"c.png", "a.png"} << QStringList{"c.png", "a.png"};
        QTest::newRow("text of paths") << "text" << QStringList{"b.png"} << QStringList{"b.png"};
        QTest::newRow("text that names no file") << "prose" << QStringList{} << QStringList{};
    }
    void pasteOfFiles() {
        QFETCH(QString, format);
        QFETCH(QStringList, names);
        QFETCH(QStringList, accepted);
        auto w = makeWindow();
        // Connected before the paste, so the count covers the paste and nothing earlier.
        QSignalSpy merges(w.get(), &TfrmMerger::merged);
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        QStringList paths;
        for (const QString& n : names) {
            urls << QUrl::fromLocalFile(file(n));
            paths << file(n);
        }
        if (format == "urls") {
            data->setUrls(urls);
        } else if (format == "gnome") {
            // This format is the action on the first line, then one encoded URL per line, without
            // a line break at the end.
            QByteArray list = "copy";
            for (const QUrl& u : urls) {
                list += "\n" + u.toEncoded();
            }
            data->setData("x-special/gnome-copied-files", list);
        } else if (format == "text") {
            data->setText(paths.join('\n'));
        } else {
            data->setText("a picture of a cat");
        }
        // The clipboard takes ownership of the data, so the pointer has to be released; keeping it
        // would delete the object twice.
        QGuiApplication::clipboard()->setMimeData(data.release());
        w->btnAddPic->setFocus();
        QTest::keySequence(w.get(), QKeySequence::Paste);
        QStringList expected;
        for (const QString& n : accepted) {
            expected << file(n);
        }
        QCOMPARE(tilePaths(*w), expected);
        // One merge for the whole paste, not one per file: two accepted files still give 1, and
        // none gives 0.
        QCOMPARE(merges.count(), expected.isEmpty() ? 0 : 1);
        QVERIFY(m_h.errors.isEmpty());
    }

    // A picture on the clipboard is saved as a PNG under the user's data
    // folder, each time under a new name, and added as a tile.
    void pasteOfImageData() {
        auto w = makeWindow({m_a});
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(kBlue);
        // A single yellow corner in a blue field. With a plain fill, a picture saved mirrored or
        // shifted would compare equal.
        picture.setPixel(0, 0, qRgb(255, 255, 0));
        QGuiApplication::clipboard()->setImage(picture);
        w->btnAddPic->setFocus();
        QTest::keySequence(w.get(), QKeySequence::Paste);
        // The clipboard hasn't changed, so the same picture is pasted twice. That must give two
        // files, not one overwritten or shared by two tiles.
        QTest::keySequence(w.get(), QKeySequence::Paste);
        QVERIFY(m_h.errors.isEmpty());
        const QStringList paths = tilePaths(*w);
        QCOMPARE(paths.size(), 3);
        const QString folder = m_dir.path() + "/data/Quiltora/pasted";
        QCOMPARE(TfrmMerger::pastedFolder(), folder);
        QVERIFY(paths[1] != paths[2]);
        // mid(1) skips the red picture that was added from its own file.
        for (const QString& pasted : paths.mid(1)) {
            QCOMPARE(QFileInfo(pasted).absolutePath(), folder);
            QVERIFY(pasted.endsWith(".png"));
            QCOMPARE(QByteArray::fromStdString(fileBytes(pasted.toStdString()).substr(0, 4)),
                     QByteArray("\x89PNG"));
            const QImage saved = readPicture(pasted.toStdString());
            // A decoder may choose another pixel format, so both sides are brought to RGB32 before
            // they are compared pixel by pixel.
            QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), picture);
        }
        // The merge includes them: 30 + 2 + 40 + 2 + 40 wide at the lowest height, 30.
        QCOMPARE(readPicture(*w->MergedCopy).size(), QSize(114, 30));
    }

    // Ctrl+C puts the merged picture on the clipboard as PNG, as the encoded
    // bytes of its type and as a file of that type, every one made before
    // another program asks: no image data for the clipboard to encode then
    // (except on Windows, whose programs paste a bitmap made from it). With
    // nothing merged it leaves the clipboard alone.
    void copyOfTheMergedPicture_data() {
        QTest::addColumn<QString>("savedAs");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("mime");
        QTest::newRow("JPEG") << QString() << "jpg"
                              << "image/jpeg";
        QTest::newRow("PNG after a save as PNG") << "out.png"
                                                 << "png"
                                                 << "image/png";
        QTest::newRow("BMP after a save as BMP") << "out.bmp"
                                                 << "bmp"
                                                 << "image/bmp";
    }
    void copyOfTheMergedPicture() {
        QFETCH(QString, savedAs);
        QFETCH(QString, suffix);
        QFETCH(QString, mime);
        auto empty = makeWindow();
        // A text of its own shows the difference between a copy that does nothing and one that
        // empties the clipboard.
        QGuiApplication::clipboard()->setText("untouched");
        QTest::keySequence(empty.get(), QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("untouched"));
        empty.reset();

        auto w = makeWindow({m_a, m_b});
        // A save under another suffix changes the type of later merges, not of the copy already in
        // memory. Choosing the column layout forces the new merge.
        if (!savedAs.isEmpty()) {
            m_h.saveAnswer = file(savedAs);
            w->btnSaveClick();
            w->rbZong->click(); // a merge into the copy in the new type
        }
        w->btnAddPic->setFocus();
        QTest::keySequence(w.get(), QKeySequence::Copy);
        // The clipboard owns this object; it is read here and must not be deleted.
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data != nullptr);
        const QByteArray bytes(reinterpret_cast<const char*>(w->MergedCopy->data()),
                               qsizetype(w->MergedCopy->size()));
        // Byte for byte the copy in memory, so the picture isn't encoded a second time for its own
        // type.
        QCOMPARE(data->data(mime), bytes);
        const QImage merged = readPicture(*w->MergedCopy).convertToFormat(QImage::Format_RGB32);
        const QByteArray pngBytes = data->data("image/png");
        const QImage png = readPicture(std::vector<std::uint8_t>(pngBytes.begin(), pngBytes.end()));
        QCOMPARE(png.size(), merged.size());
        // One point near each of two opposite corners: the first falls in red and the second in
        // blue, in a row as well as in a column. A picture cut short or with its colours exchanged
        // would fail at one of them.
        for (const QPoint at : {QPoint(10, 10), QPoint(merged.width() - 10, merged.height() - 10)}) {
            QVERIFY2(closeTo(png.pixel(at), QColor(merged.pixel(at)), 2),
                     qPrintable(QString("pixel at %1,%2").arg(at.x()).arg(at.y())));
        }
#ifdef Q_OS_WIN
        QCOMPARE(qvariant_cast<QImage>(data->imageData()).size(), merged.size());
#else
        QVERIFY2(!data->hasImage(), qPrintable(data->formats().join(' ')));
#endif
        QCOMPARE(data->urls().size(), 1);
        const QString copied = data->urls().front().toLocalFile();
        QCOMPARE(QFileInfo(copied).suffix(), suffix);
        // The copied URL points to a real file that is already complete when the shortcut returns.
        QCOMPARE(QByteArray::fromStdString(fileBytes(copied.toStdString())), bytes);
        QVERIFY(m_h.errors.isEmpty());
    }

    // The clipboard's PNG of the in-memory copy: a PNG copy as it is, the
    // other types decoded and encoded again (rows counted on the monitor);
    // a cancelled run stops; bytes of no known type give nothing.
    void clipboardPictureOfTheCopy_data() {
        // Kind travels through the table as an int and is cast back in the test.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<bool>("sameBytes");
        QTest::newRow("PNG: its own bytes") << int(Kind::Png) << false << true;
        // A PNG is passed on without decoding, so a cancelled monitor has no work to stop and the
        // bytes still come back.
        QTest::newRow("PNG: nothing to cancel") << int(Kind::Png) << true << true;
        QTest::newRow("JPEG: encoded as PNG") << int(Kind::Jpeg) << false << false;
        QTest::newRow("BMP: encoded as PNG") << int(Kind::Bmp) << false << false;
        QTest::newRow("JPEG: cancelled") << int(Kind::Jpeg) << true << false;
    }
    void clipboardPictureOfTheCopy() {
        QFETCH(int, kind);
        QFETCH(bool, cancelled);
        QFETCH(bool, sameBytes);
        // The file has no suffix and just its bytes are passed on, so the type has to be
        // recognised from the content.
        const auto path = writePicture(root() / "copy-source", {Kind(kind), 150, 70, kBlue});
        const std::string bytes = fileBytes(path);
        const merge::MergedCopy copy(bytes.begin(), bytes.end());
        merge::MergeMonitor monitor;
        if (cancelled) {
            monitor.cancel();
        }
        // Of the five rows this holds for the cancelled JPEG alone; the cancelled PNG goes on to
        // the checks below.
        if (cancelled && !sameBytes) {
            QVERIFY_THROWS_EXCEPTION(merge::MergeCancelled, ui::clipboardPicture(copy, monitor));
            return;
        }
        const ui::ClipboardPicture picture = ui::clipboardPicture(copy, monitor);
        if (sameBytes) {
            QCOMPARE(picture.png, QByteArray::fromStdString(bytes));
        } else {
            QVERIFY(picture.png.startsWith("\x89PNG"));
            // 70 is the height of the source picture: each row is counted once over the whole run,
            // not once for decoding and again for encoding.
            QCOMPARE(monitor.rowsDone(), std::uint64_t{70});
        }
        const QImage png = readPicture(std::vector<std::uint8_t>(picture.png.begin(), picture.png.end()));
        QCOMPARE(png.size(), QSize(150, 70));
        QVERIFY(closeTo(png.pixel(75, 35), kBlue, 3));
        // The first monitor may be cancelled, so the last check gets a new one. Its four bytes
        // match no picture type and give an empty PNG, not an exception.
        merge::MergeMonitor fresh;
        QVERIFY(ui::clipboardPicture(merge::MergedCopy{'n', 'o', 'n', 'e'}, fresh).png.isEmpty());
    }

    // On the preview, a press and release without moving still prints; a
    // press that moves the drag distance starts a drag and prints nothing.
    void previewClickPrintsAndADragDoesNot_data() {
        QTest::addColumn<int>("move");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<int>("drags");
        // Read from the application, so the rows stay on either side of the limit on each
        // platform. With a distance of 10 the moves are 9, still a click, and 10, already a drag.
        const int distance = QApplication::startDragDistance();
        QTest::newRow("no move") << 0 << 1 << 0;
        QTest::newRow("under the drag distance") << distance - 1 << 1 << 0;
        QTest::newRow("the drag distance") << distance << 0 << 1;
    }
    void previewClickPrintsAndADragDoesNot() {
        QFETCH(int, move);
        QFETCH(int, clicks);
        QFETCH(int, drags);
        ui::TImage image;
        image.resize(100, 100);
        QSignalSpy clicked(&image, &ui::TImage::clicked);
        QSignalSpy dragged(&image, &ui::TImage::dragStarted);
        const QPoint from(20, 20);
        QTest::mousePress(&image, Qt::LeftButton, {}, from);
        // Built by hand to set both fields: no button caused the event, and the left one is held
        // during it. The move is purely horizontal, so its length is exactly `move`; the first row
        // sends one of length 0.
        QMouseEvent moved(QEvent::MouseMove, QPointF(from + QPoint(move, 0)), QPointF(), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&image, &moved);
        QTest::mouseRelease(&image, Qt::LeftButton, {}, from + QPoint(move, 0));
        // The release happens in each row, so after a drag it must not count as a click as well.
        QCOMPARE(clicked.count(), clicks);
        QCOMPARE(dragged.count(), drags);
    }
};

QUILTORA_TEST_WIDGETS_MAIN(TestKeyboard)
#include "test_keyboard.moc"
