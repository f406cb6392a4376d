// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/merge_settings_store.h"
#include "settings/reg_file.h"
#include "support/fixtures.h"
#include "support/test_main.h"
#include "support/window_harness.h"
#include "support/window_probes.h"
#include "ui/untMerge.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>

#include <fstream>

using namespace quiltora;
using namespace quiltora::testing;
using collection::Tile;
using ui::TfrmMerger;

namespace {

// Drives a TfrmMerger window the way a user would, through the open and save dialogs, drops,
// pictures from the command line, buttons, the wheel and printing, then checks the tiles,
// PictureList, MergedCopy and the reported errors. Each test takes its window from the shared
// WindowHarness: answers for the dialogs are put into its fields before the action, and the errors
// it collected are read afterwards. init() replaces the harness and clears the settings before
// each test and each data row, while the temporary folder and its three base pictures last for the
// whole run. Merged sizes are written out as numbers that follow from those pictures and the gap.
const char* kKey = "[HKEY_CURRENT_USER\\SOFTWARE\\Kestrova\\Tilemoor]";

// The x position of each tile, in the order of w.tiles(), so one comparison checks both the order
// and the spacing of the strip.
QList<int> tileLefts(const TfrmMerger& w) {
    QList<int> lefts;
    for (Tile* t : w.tiles()) {
        lefts << t->x();
    }
    return lefts;
}

// Decodes the bytes in MergedCopy, so size checks see what was really encoded. MergedCopy is an
// optional that closing the window resets, so call this only while the window is open.
QImage mergedImage(const TfrmMerger& w) {
    return readPicture(*w.MergedCopy);
}

// The first n bytes as a copy, for comparing file signatures. The length is cut to what the vector
// holds, so a short or empty vector gives a short result instead of a read past its end.
QByteArray head(const std::vector<std::uint8_t>& bytes, int n) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), std::min<int>(n, int(bytes.size())));
}

} // namespace

// The private slots are the tests. Qt Test pairs a slot with the one of the same name ending in
// _data and runs it once per row, so the two names must be changed together. The QFETCH names and
// types must also match the columns added there.
class TestWindow : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Shared by all tests but replaced in init(), so errors, dialog answers and callbacks do not
    // leak from one test to the next.
    WindowHarness m_h;
    // Side by side with the gap of 2, all three are brought to the lowest height, 50: widths 50,
    // 100 and 25 plus two gaps make 179 x 50. The first two alone make 50 + 2 + 100 = 152 x 50.
    // The sizes expected below rest on these numbers.
    QString m_a, m_b, m_c; // 100x100 red, 100x50 blue, 30x60 green

    // The same folder as file() uses, but as a filesystem path for the helpers that write
    // pictures.
    std::filesystem::path root() const { return m_dir.path().toStdString(); }
    // Builds the path only; nothing is created, so it also serves for files that must be missing.
    QString file(const char* name) const { return m_dir.path() + "/" + name; }

    // Puts a settings file in place before a window is made. The values are passed as finished
    // lines, each with its own line break, and land under the one key.
    void writeSettingsText(const std::string& values) {
        // init() removes the config folder, and a stream does not create missing folders, so
        // without this the write would fail without a word.
        std::filesystem::create_directories(m_h.settingsFile.parent_path());
        // The stream is a temporary: it is closed at the end of this statement, so the text is on
        // disk before the caller makes the window.
        std::ofstream(m_h.settingsFile) << "Windows Registry Editor Version 5.00\n\n"
                                        << kKey << "\n"
                                        << values;
    }

    // Files that cannot be read as pictures, each for its own reason.
    void makeUnreadableFiles() {
        // The name has a picture's extension, so only the content can give it away.
        std::ofstream(file("notes.jpg").toStdString()) << "not a picture";
        // Writes a valid picture and keeps the first two thirds of its bytes: the header survives
        // and the pixel data ends early.
        const auto cut = [this](const char* name, Kind kind) {
            const auto path = writePicture(root() / name, {kind, 64, 48, kBlue});
            std::filesystem::resize_file(path, std::filesystem::file_size(path) * 2 / 3);
        };
        // The JPEG keeps its whole header and loses the end of its data: only
        // the missing end marker tells.
        const auto jpeg = writePicture(root() / "cut.jpg", {Kind::Jpeg, 64, 48, kBlue});
        // A JPEG ends with the two-byte marker FF D9. Taking four bytes removes it along with the
        // last two bytes of data before it.
        std::filesystem::resize_file(jpeg, std::filesystem::file_size(jpeg) - 4);
        cut("cut.png", Kind::Png);
        cut("cut.bmp", Kind::Bmp);
        // A valid PNG whose header claims 20000 x 20000 pixels.
        const auto huge = writePicture(root() / "huge.png", {Kind::Png, 1, 1, kRed});
        // A PNG starts with 8 signature bytes, then the IHDR chunk: length at 8, type at 12, width
        // at 16, height at 20, five more bytes from 24 and the CRC at 29.
        std::string bytes = fileBytes(huge);
        // Both numbers are big-endian 32-bit values: 00 00 4E 20 is 0x4E20, which is 20000.
        for (const std::size_t at : {16u, 20u}) {
            bytes[at] = 0, bytes[at + 1] = 0, bytes[at + 2] = char(0x4E), bytes[at + 3] = char(0x20);
        }
        // A chunk's CRC covers its type and its data but not its length: 4 + 13 = 17 bytes from
        // offset 12. Without a new CRC the file would be refused as damaged, not for its size.
        const std::uint32_t crc = crc32Of(bytes.substr(12, 17));
        // Stores the CRC with the highest byte first, as PNG asks: the shifts are 24, 16, 8 and 0
        // for bytes 29 to 32.
        for (int k = 0; k < 4; ++k) {
            bytes[std::size_t(29 + k)] = char(crc >> (24 - 8 * k));
        }
        // Binary mode and truncation replace the file with exactly these bytes.
        std::ofstream(huge, std::ios::binary | std::ios::trunc) << bytes;
        // A folder named like a picture gets past a check of the extension and fails only when it
        // is read. Calling this again for the next row is no error when the folder exists.
        std::filesystem::create_directories(root() / "folder.png");
    }

    // The CRC-32 of PNG chunks.
    static std::uint32_t crc32Of(const std::string& data) {
        // The register starts with all bits set and is inverted at the end, as the PNG CRC is
        // defined. Empty data therefore gives 0.
        std::uint32_t crc = 0xFFFFFFFFu;
        for (const char c : data) {
            // The cast keeps a byte of 0x80 or more from being sign-extended. As a signed char,
            // 0x89 would become 0xFFFFFF89 and flip the upper 24 bits too.
            crc ^= static_cast<std::uint8_t>(c);
            for (int k = 0; k < 8; ++k) {
                // Handles one bit, lowest first. 0u - (crc & 1u) is a mask of all ones when the
                // low bit is set and 0 otherwise, so the polynomial is applied only then: 2
                // becomes 1, while 1 becomes 0xEDB88320.
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
            }
        }
        return ~crc;
    }

    // The window reads its settings as it is made, so a test that needs saved settings writes them
    // before this call. The caller owns the window, which goes away at the end of the test.
    std::unique_ptr<TfrmMerger> makeWindow() { return m_h.makeWindow(); }

    // Adds pictures through the open dialog.
    void add(TfrmMerger& w, const QStringList& files) {
        // The answer must be in place before the click handler runs, since the handler asks for
        // it. An empty list stands for a cancelled dialog.
        m_h.openAnswer = files;
        w.guarded([&] { w.btnAddPicClick(); });
    }

private Q_SLOTS:
    // Runs once, before the first test. The pictures made here are shared, so a test that wants to
    // change one has to work on a copy, as drops() does with B.PNG.
    void initTestCase() {
        // The folder and the text file are the unwanted companions in the command-line and drop
        // rows.
        std::filesystem::create_directories(root() / "folder");
        std::ofstream((root() / "notes.txt").string()) << "a shopping list";
        m_a = QString::fromStdString(writePicture(root() / "a.png", {Kind::Png, 100, 100, kRed}).string());
        m_b = QString::fromStdString(writePicture(root() / "b.jpg", {Kind::Jpeg, 100, 50, kBlue}).string());
        m_c = QString::fromStdString(writePicture(root() / "c.bmp", {Kind::Bmp, 30, 60, kGreen}).string());
    }

    // Runs before each test and each data row.
    void init() {
        // Drops the answers, errors and print service of the last test. It also drops save-dialog
        // callbacks, which hold references to locals of the test that set them.
        m_h = WindowHarness{};
        m_h.settingsFile = root() / "config" / "Tilemoor.reg";
        // With no settings file left, a window opens with its defaults: side by side, gap 2,
        // quality 80. Many sizes below count on that gap.
        std::filesystem::remove_all(root() / "config");
    }

    // Pins what a window shows with no settings file and no pictures.
    void initialState() {
        auto w = makeWindow();
        QCOMPARE(w->windowTitle(), QString("Quiltora-" QUILTORA_VERSION_TEXT));
        // The first panel shows the version only until pictures arrive; from then on it carries
        // their number.
        QCOMPARE(w->stat1->panelText(0), QString("版本：" QUILTORA_VERSION_TEXT));
        QCOMPARE(w->stat1->panelText(1), QString("程序制作：Kestrova"));
        QCOMPARE(w->stat1->panelText(2), QString("不积跬步，无以至千里。"));
        QVERIFY(w->rbHeng->isChecked());
        QVERIFY(!w->rbZong->isChecked());
        QCOMPARE(w->seJianGe->value(), 2);
        QCOMPARE(w->seZhiLiang->value(), 80);
        QVERIFY(!w->btnSave->isEnabled());
        QVERIFY(!w->img1->hasPicture());
        // The action's state follows a little later than the window itself, so this lets events
        // run and tries again until it holds or the time is up.
        QTRY_VERIFY(!w->actPrint->isEnabled());
        QVERIFY(!w->btnPrint->isEnabled());
        QCOMPARE(w->OutputMimeType, std::string("image/jpeg"));
        // The optional has to hold a value, and that value has to be empty. The first half also
        // guards the access in the second; the next line does the same for the list.
        QVERIFY(w->MergedCopy && w->MergedCopy->empty());
        QVERIFY(w->PictureList && w->PictureList->isEmpty());
        QCOMPARE(w->size(), QSize(577, 557));
        QCOMPARE(w->pnl1->width(), 506);
        QVERIFY(!w->btnDelPic->isVisible() && !w->btnclear->isVisible());
        QVERIFY(m_h.errors.isEmpty());
    }

    // Goes the whole way round: file to controls, controls changed by keys, then closing writes
    // the file, which is parsed again.
    void savedSettingsFillTheControlsAndCloseWritesThemBack() {
        // The numbers are hexadecimal: fa is 250, above the gap's maximum, and 4d is 77. An rbHeng
        // of 0 selects the other button, rbZong.
        writeSettingsText(
            "\"rbHeng\"=dword:00000000\n\"seJianGe\"=dword:000000fa\n\"seZhiLiang\"=dword:0000004d\n");
        auto w = makeWindow();
        QVERIFY(w->rbZong->isChecked());
        // 250 was clamped to 100 on loading, and the clamped value is what closing writes back
        // below.
        QCOMPARE(w->seJianGe->value(), 100);
        QCOMPARE(w->seZhiLiang->value(), 77);
        // Stepping is never rounded to the step: 77 goes 82, 87, ...
        w->seZhiLiang->setFocus();
        QTest::keyClick(w->seZhiLiang, Qt::Key_Up);
        QCOMPARE(w->seZhiLiang->value(), 82);
        QTest::keyClick(w->seZhiLiang, Qt::Key_Up);
        QCOMPARE(w->seZhiLiang->value(), 87);
        QVERIFY(w->close());
        // Read only after close(), which is what writes the file.
        const auto saved = settings::parseRegFile(fileBytes(m_h.settingsFile));
        QVERIFY(saved.has_value());
        const auto* key = saved->find(settings::kSettingsKeyName);
        QCOMPARE(*key->find("rbHeng"), settings::RegValue::dword(0));
        QCOMPARE(*key->find("seJianGe"), settings::RegValue::dword(100));
        QCOMPARE(*key->find("seZhiLiang"), settings::RegValue::dword(87));
    }

    // Starts sit on the limits and just inside them. Quality moves by 5 between 50 and 100, so 52
    // - 5 = 47 ends at 50 and 97 + 5 = 102 ends at 100. The gap moves by 1 from 0 upwards.
    void spinEditsStepAndRefuseTyping_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");
        QTest::newRow("quality up at 100 stays") << "seZhiLiang" << 100 << int(Qt::Key_Up) << 100;
        QTest::newRow("quality down at 50 stays") << "seZhiLiang" << 50 << int(Qt::Key_Down) << 50;
        QTest::newRow("quality 52 down clamps to 50") << "seZhiLiang" << 52 << int(Qt::Key_Down) << 50;
        QTest::newRow("quality 97 up clamps to 100") << "seZhiLiang" << 97 << int(Qt::Key_Up) << 100;
        QTest::newRow("gap down at 0 stays") << "seJianGe" << 0 << int(Qt::Key_Down) << 0;
        QTest::newRow("gap up") << "seJianGe" << 2 << int(Qt::Key_Up) << 3;
        // Had the digit been taken, the value would be a 5 or a number with both digits, all
        // within the range, so only a refusal leaves 2.
        QTest::newRow("typing a digit is refused") << "seJianGe" << 2 << int(Qt::Key_5) << 2;
        QTest::newRow("backspace is refused") << "seZhiLiang" << 80 << int(Qt::Key_Backspace) << 80;
        QTest::newRow("enter is refused") << "seZhiLiang" << 80 << int(Qt::Key_Return) << 80;
    }
    void spinEditsStepAndRefuseTyping() {
        QFETCH(QString, name);
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, expected);
        auto w = makeWindow();
        // Any name other than seJianGe means the quality box, so a row for a further box would
        // need a change here.
        auto* box = name == "seJianGe" ? w->seJianGe : w->seZhiLiang;
        box->setValue(start);
        // The box gets the focus first, as it would have it when a user presses the key.
        box->setFocus();
        QTest::keyClick(box, Qt::Key(key));
        QCOMPARE(box->value(), expected);
        // The text is checked apart from the value, because a half-done edit such as a deleted
        // digit can show in the text before the value changes.
        QCOMPARE(box->text(), QString::number(expected));
        // A value set from outside is clamped, not rounded.
        box->setValue(1000);
        QCOMPARE(box->value(), box->maximum());
    }

    // The wheel over a spin edit, focused or not, changes nothing; the
    // arrows still step. Held, they repeat after 400 ms, then every 100 ms.
    void spinEditsIgnoreTheWheel_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("delta");
        QTest::addColumn<bool>("focused");
        QTest::newRow("gap, wheel up, focused") << "seJianGe" << 120 << true;
        QTest::newRow("gap, wheel down, not focused") << "seJianGe" << -120 << false;
        QTest::newRow("quality, wheel up, not focused") << "seZhiLiang" << 120 << false;
        QTest::newRow("quality, wheel down, focused") << "seZhiLiang" << -120 << true;
    }
    void spinEditsIgnoreTheWheel() {
        QFETCH(QString, name);
        QFETCH(int, delta);
        QFETCH(bool, focused);
        auto w = makeWindow();
        ui::TSpinEdit* box = name == "seJianGe" ? w->seJianGe : w->seZhiLiang;
        // 70 lies inside both ranges, away from the limits. A wheel step in either direction would
        // therefore be visible, and so is the arrow step below.
        box->setValue(70);
        const int before = box->value();
        if (focused) {
            box->setFocus();
        }
        const QPointF at = QPointF(box->rect().center());
        // 120 is one notch of an ordinary wheel. Three notches are sent, so a box that gathers up
        // small turns before it steps would be caught too.
        for (int turn = 0; turn < 3; ++turn) {
            QWheelEvent wheel(at, box->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(box, &wheel);
        }
        QCOMPARE(box->value(), before);
        // The arrow goes the way the wheel was turned. A change here shows that the box could have
        // moved, so its standing still above was no limit.
        QTest::keyClick(box, delta > 0 ? Qt::Key_Up : Qt::Key_Down);
        QVERIFY(box->value() != before);
        // The box itself is passed as the widget, so its style can answer for it: 400 ms before
        // the first repeat, then 100 ms between repeats.
        QCOMPARE(box->style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatThreshold, nullptr, box), 400);
        QCOMPARE(box->style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatRate, nullptr, box), 100);
        // The rest of the style is the window's own.
        QCOMPARE(box->style()->styleHint(QStyle::SH_SpinBox_AnimateButton, nullptr, box),
                 w->style()->styleHint(QStyle::SH_SpinBox_AnimateButton, nullptr, box));
    }

    // The file holds rbHeng but neither of the numbers. The first missing one is reported and,
    // though seZhiLiang is missing as well, no second message follows.
    void settingThatCannotBeReadShowsTheBoxAndTheWindowOpens() {
        writeSettingsText("\"rbHeng\"=dword:00000000\n");
        auto w = makeWindow();
        QCOMPARE(m_h.errors, QStringList{"Failed to get data for 'seJianGe'"});
        // What was read before the failure stays in force, while the gap keeps its default of 2.
        QVERIFY(w->rbZong->isChecked());
        QCOMPARE(w->seJianGe->value(), 2);
        // Adding pictures still works after the failed load.
        add(*w, {m_a, m_b});
        QCOMPARE(w->PictureList->size(), 2);
    }

    // A settings file that cannot be written is reported once and the window
    // closes all the same: a second close could only fail the same way.
    void settingsThatCannotBeSavedAreReportedOnceAndTheWindowCloses_data() {
        QTest::addColumn<QString>("blocked");
        QTest::newRow("a file where the settings folder should be") << "folder";
        QTest::newRow("a folder where the settings file should be") << "file";
    }
    void settingsThatCannotBeSavedAreReportedOnceAndTheWindowCloses() {
        QFETCH(QString, blocked);
        std::filesystem::create_directories(root() / "config");
        if (blocked == "folder") {
            // The settings folder would have to be made where a plain file stands, so creating it
            // fails.
            m_h.settingsFile = root() / "config" / "blocker" / "Tilemoor.reg";
            std::ofstream(root() / "config" / "blocker") << "a file";
        } else {
            // Makes the settings path itself a folder. The folder inside keeps it from being
            // empty, so a plain remove cannot clear it away either.
            std::filesystem::create_directories(m_h.settingsFile / "taken");
        }
        auto w = makeWindow();
        add(*w, {m_a});
        // Opening says nothing about the blocked path; the error comes only from closing.
        QVERIFY(m_h.errors.isEmpty());
        QVERIFY(w->close());
        // One message, for the first value to be written; the remaining values do not add their
        // own.
        QCOMPARE(m_h.errors, QStringList{"Failed to set data for 'rbHeng'"});
        QVERIFY(!w->isVisible());
        // The window object still exists here, but closing has given up its list and its merged
        // copy. Code that runs after a close must not dereference either.
        QVERIFY(!w->PictureList.has_value());
        QVERIFY(!w->MergedCopy.has_value());
        // What was in the way is left as it was.
        QVERIFY(std::filesystem::is_regular_file(root() / "config" / "blocker") ||
                std::filesystem::is_directory(m_h.settingsFile / "taken"));
    }

    // Three pictures chosen at once cause a single merge, not one for each.
    void addingPicturesBuildsTheStripAndMerges() {
        auto w = makeWindow();
        QSignalSpy merges(w.get(), &TfrmMerger::merged);
        add(*w, {m_a, m_b, m_c});
        QCOMPARE(merges.count(), 1);
        // The extra parentheses are needed: the preprocessor would take the commas inside the
        // braces as further macro arguments.
        QCOMPARE(tilePaths(*w), (QStringList{m_a, m_b, m_c}));
        QCOMPARE(*w->PictureList, (QStringList{m_a, m_b, m_c}));
        // Tiles start at 6 and follow every 112 pixels: 110 for the tile and 2 between. The
        // fourth, below, lands at 6 + 3 * 112 = 342.
        QCOMPARE(tileLefts(*w), (QList<int>{6, 118, 230}));
        QCOMPARE(w->pnl1->width(), 506);
        QCOMPARE(w->stat1->panelText(0), QString("图片数：3"));
        QVERIFY(w->btnSave->isEnabled());
        QCOMPARE(mergedImage(*w).size(), QSize(179, 50));
        QVERIFY(w->img1->hasPicture());
        QTRY_VERIFY(w->actPrint->isEnabled());
        // A fourth picture widens the panel; the same file twice is two tiles.
        add(*w, {m_a});
        QCOMPARE(tileLefts(*w), (QList<int>{6, 118, 230, 342}));
        QCOMPARE(w->pnl1->width(), 570);
        QCOMPARE(w->PictureList->size(), 4);
        QCOMPARE(w->PictureList->at(3), m_a);
        // A tile shows its picture squeezed into the square.
        QVERIFY(closeTo(w->tiles().at(1)->picture().pixel(55, 55), kBlue, 16));
        QCOMPARE(w->tiles().at(1)->picture().size(), QSize(110, 110));
    }

    // A new tile shows its own picture squeezed into the square, whether the
    // merge made the thumbnail on its way or the tile decoded it because the
    // merge could not (a picture lower than the tile on the canvas).
    void tilesShowTheirPictures_data() {
        QTest::addColumn<bool>("withLowPicture");
        QTest::newRow("made by the merge") << false;
        QTest::newRow("decoded by the tile") << true;
    }
    void tilesShowTheirPictures() {
        QFETCH(bool, withLowPicture);
        // Red fills the left half and blue the right. In the tile the border falls at x = 55, so
        // the checks at 20 and 90 stay well away from it.
        const QString twoTone = QString::fromStdString(
            writeTwoTone(root() / "two-tone.jpg", Kind::Jpeg, 800, 600, kRed, kBlue, false).string());
        // Half transparent, to show that a tile lays its picture over white: for red, 30 * 128/255
        // + 255 * 127/255 is about 142, and green and blue come to 217 and 157 in the same way.
        const QString square = QString::fromStdString(
            writePicture(root() / "square.png", {Kind::Png, 500, 500, QColor(30, 180, 60, 128)}).string());
        QStringList files{twoTone, square};
        if (withLowPicture) {
            // Side by side all pictures take the lowest height. With this one that is 60, less
            // than the tile's 110; without it the lowest is 300.
            files << QString::fromStdString(
                writePicture(root() / "low.png", {Kind::Png, 900, 60, kBlue}).string());
        }
        auto w = makeWindow();
        // One picture is already on the strip when the others arrive, so a thumbnail matched to
        // the wrong tile would show as a wrong colour.
        add(*w,
            {QString::fromStdString(writePicture(root() / "red.png", {Kind::Png, 300, 300, kRed}).string())});
        add(*w, files);
        QVERIFY(m_h.errors.isEmpty());
        const QList<Tile*> strip = w->tiles();
        QCOMPARE(strip.size(), files.size() + 1);
        QVERIFY(closeTo(strip[0]->picture().pixel(55, 55), kRed, 16));
        QVERIFY(closeTo(strip[1]->picture().pixel(20, 55), kRed, 16));
        QVERIFY(closeTo(strip[1]->picture().pixel(90, 55), kBlue, 16));
        QVERIFY(closeTo(strip[2]->picture().pixel(55, 55), QColor(142, 217, 157), 4)); // over white
        if (withLowPicture) {
            QVERIFY(closeTo(strip[3]->picture().pixel(55, 55), kBlue, 16));
        }
    }

    // Pictures handed over on the command line (one opened with the program,
    // or several with --open) become the first tiles, in order, and merge as
    // if chosen in the open dialog; one that cannot be read is refused as
    // there.
    void picturesFromTheCommandLine_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("tiles");
        QTest::addColumn<QSize>("merged");
        QTest::newRow("one picture") << QStringList{"b.jpg"} << QStringList{"b.jpg"} << QSize(100, 50);
        QTest::newRow("several, in order") << QStringList{"c.bmp", "a.png", "b.jpg"}
                                           << QStringList{"c.bmp", "a.png", "b.jpg"} << QSize(179, 50);
        QTest::newRow("the same twice")
            << QStringList{"a.png", "a.png"} << QStringList{"a.png", "a.png"} << QSize(202, 100);
        // No test creates gone.png, so the path leads nowhere.
        QTest::newRow("one that cannot be read")
            << QStringList{"a.png", "gone.png", "b.jpg"} << QStringList{"a.png", "b.jpg"} << QSize(152, 50);
        // A file manager's "Open with" on a mixed selection.
        QTest::newRow("a folder among them")
            << QStringList{"a.png", "folder/", "b.jpg"} << QStringList{"a.png", "b.jpg"} << QSize(152, 50);
        QTest::newRow("a text file among them")
            << QStringList{"notes.txt", "b.jpg"} << QStringList{"b.jpg"} << QSize(100, 50);
    }
    void picturesFromTheCommandLine() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, tiles);
        QFETCH(QSize, merged);
        // Makes full paths from the row's names. It is used for the input and for the expected
        // tiles alike, so both are spelled the same way.
        const auto paths = [this](const QStringList& list) {
            QStringList result;
            for (const QString& name : list) {
                result << file(name.toUtf8().constData());
            }
            return result;
        };
        auto w = makeWindow();
        QSignalSpy merges(w.get(), &TfrmMerger::merged);
        // Called directly, as the pictures come without a dialog; the spy is set up first so that
        // this one merge is counted.
        w->addPictures(paths(names));
        QCOMPARE(tilePaths(*w), paths(tiles));
        QCOMPARE(*w->PictureList, paths(tiles));
        QCOMPARE(w->stat1->panelText(0), QString("图片数：%1").arg(tiles.size()));
        if (tiles.size() < names.size()) {
            // Named in one message; the window stays with the others.
            QCOMPARE(m_h.errors.size(), 1);
            for (const QString& name : names) {
                if (!tiles.contains(name)) {
                    // The name is looked for as the row spells it, so the folder is expected with
                    // its trailing slash.
                    QVERIFY2(m_h.errors.front().contains(name), qPrintable(m_h.errors.front()));
                }
            }
        } else {
            QVERIFY(m_h.errors.isEmpty());
        }
        QVERIFY(w->isVisible());
        QCOMPARE(merges.count(), 1);
        QCOMPARE(mergedImage(*w).size(), merged);
        QVERIFY(w->img1->hasPicture());
        // Saving takes two pictures or more, however they came in.
        QCOMPARE(w->btnSave->isEnabled(), tiles.size() >= 2);
    }

    // An empty list is not a merge of nothing: no signal is sent and the strip stays empty.
    void noPicturesFromTheCommandLineChangeNothing() {
        auto w = makeWindow();
        QSignalSpy merges(w.get(), &TfrmMerger::merged);
        w->addPictures({});
        QCOMPARE(merges.count(), 0);
        QVERIFY(w->tiles().isEmpty());
        QVERIFY(w->PictureList->isEmpty());
    }

    void cancellingTheOpenDialogChangesNothing() {
        auto w = makeWindow();
        add(*w, {m_a, m_b});
        // A copy of the bytes, so a later merge into MergedCopy could not change what it is
        // compared with.
        const auto before = *w->MergedCopy;
        QSignalSpy merges(w.get(), &TfrmMerger::merged);
        add(*w, {});
        QCOMPARE(merges.count(), 0);
        QCOMPARE(w->PictureList->size(), 2);
        QCOMPARE(*w->MergedCopy, before);
    }

    // A file that cannot be read as a picture gets no tile, by either route:
    // the readable ones are added and merged, and one message names each
    // refused file with its reason.
    void unreadableFilesAreRefusedAtIntake_data() {
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        // Each kind of bad file is tried by both routes. All the names end in an extension that
        // drops accept; others, such as .txt, are passed over without a message in drops() and
        // would never be read.
        for (const bool dropped : {false, true}) {
            const char* route = dropped ? "dropped" : "opened";
            QTest::addRow("%s: missing", route) << dropped << "missing.png"
                                                << "No such file";
            QTest::addRow("%s: not a picture", route) << dropped << "notes.jpg"
                                                      << "不是可以读取的图片";
            QTest::addRow("%s: JPEG cut short", route) << dropped << "cut.jpg"
                                                       << "文件不完整";
            QTest::addRow("%s: PNG cut short", route) << dropped << "cut.png"
                                                      << "";
            QTest::addRow("%s: BMP cut short", route) << dropped << "cut.bmp"
                                                      << "";
            QTest::addRow("%s: over the pixel limit", route) << dropped << "huge.png"
                                                             << "像素过多";
            QTest::addRow("%s: a folder", route) << dropped << "folder.png"
                                                 << "";
        }
    }
    void unreadableFilesAreRefusedAtIntake() {
        QFETCH(bool, dropped);
        QFETCH(QString, name);
        QFETCH(QString, reason);
        makeUnreadableFiles();
        auto w = makeWindow();
        QSignalSpy merges(w.get(), &TfrmMerger::merged);
        const QString bad = file(name.toUtf8().constData());
        if (dropped) {
            w->guarded([&] { w->FormDropFiles({m_a, bad, m_b}); });
        } else {
            // The bad file stands between two good ones, so this also shows that the intake goes
            // on after a refusal.
            add(*w, {m_a, bad, m_b});
        }
        QCOMPARE(*w->PictureList, (QStringList{m_a, m_b}));
        QCOMPARE(merges.count(), 1);
        // 50 + 2 + 100 = 152: the refused file takes up neither a place nor a gap.
        QCOMPARE(mergedImage(*w).size(), QSize(152, 50));
        QCOMPARE(m_h.errors.size(), 1);
        const QString message = m_h.errors.front();
        QVERIFY2(message.contains(QString::fromUtf8("无法读取图片：") + bad), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
        // Later merges do not meet it again.
        w->rbZong->click();
        QCOMPARE(m_h.errors.size(), 1);
    }

    // One message for all refused files of one intake, one line each, in
    // the order given; nothing refused, no message.
    void oneMessageListsEveryRefusedFile() {
        makeUnreadableFiles();
        auto w = makeWindow();
        const QStringList bad{file("notes.jpg"), file("cut.jpg"), file("huge.png")};
        // A good picture stands among the bad ones, so the lines must follow the refused files and
        // not the positions in the list.
        add(*w, {bad[0], m_a, bad[1], bad[2]});
        QCOMPARE(*w->PictureList, QStringList{m_a});
        QCOMPARE(m_h.errors.size(), 1);
        const QStringList lines = m_h.errors.front().split('\n');
        // One heading line and three refused files; hence lines[i + 1] below.
        QCOMPARE(lines.size(), 4);
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(lines[i + 1].startsWith(QString::fromUtf8("无法读取图片：") + bad[i]),
                     qPrintable(lines[i + 1]));
        }
        // Only refused files: no tile, no merge, the message all the same.
        QSignalSpy merges(w.get(), &TfrmMerger::merged);
        w->muClearClick();
        add(*w, {bad[1]});
        QVERIFY(w->PictureList->isEmpty());
        // The spy was in place before the clearing, so this shows that neither clearing the strip
        // nor a wholly refused intake sends merged.
        QCOMPARE(merges.count(), 0);
        QCOMPARE(m_h.errors.size(), 2);
        add(*w, {m_a, m_b});
        // The two readable pictures add no message; the count is still that of the two earlier
        // intakes.
        QCOMPARE(m_h.errors.size(), 2);
    }

    // A name of a type the program reads but does not write: an error that
    // names the types it writes, no file, and the output type as it was.
    void saveUnwritableType_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow(".gif") << "out.gif";
        QTest::newRow(".HEIC") << "out.HEIC";
    }
    void saveUnwritableType() {
        QFETCH(QString, name);
        auto w = makeWindow();
        add(*w, {m_a, m_b});
        m_h.saveAnswer = file(name.toUtf8().constData());
        // Goes through the real button, which is enabled because two pictures are on the strip.
        w->btnSave->click();
        QCOMPARE(m_h.errors.size(), 1);
        QVERIFY2(m_h.errors[0].contains("WebP") && m_h.errors[0].contains("PNG"), qPrintable(m_h.errors[0]));
        QCOMPARE(w->OutputMimeType, std::string("image/jpeg"));
        QVERIFY(!std::filesystem::exists(m_h.saveAnswer.toStdString()));
        m_h.errors.clear();
    }

    // Dropped files are first sorted by extension, in any letter case, and the rest are skipped
    // without a message. x.tga is never created, and no error comes of it.
    void drops_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("accepted");
        QTest::addColumn<int>("merges");
        QTest::newRow("tga skipped, PNG kept as dropped")
            << QStringList{"x.tga", "B.PNG"} << QStringList{"B.PNG"} << 1;
        QTest::newRow("in the order given")
            << QStringList{"b.jpg", "a.png", "c.bmp"} << QStringList{"b.jpg", "a.png", "c.bmp"} << 1;
        QTest::newRow("only notes.txt on an empty strip") << QStringList{"notes.txt"} << QStringList{} << 0;
        QTest::newRow("only the last extension counts") << QStringList{"photo.PNG.txt"} << QStringList{} << 0;
    }
    void drops() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, accepted);
        QFETCH(int, merges);
        // Gives the row a real picture with an upper-case extension. Rows share the folder, so the
        // copy from an earlier row is overwritten.
        std::filesystem::copy_file(m_a.toStdString(), file("B.PNG").toStdString(),
                                   std::filesystem::copy_options::overwrite_existing);
        auto w = makeWindow();
        QSignalSpy spy(w.get(), &TfrmMerger::merged);
        QList<QUrl> urls;
        for (const QString& n : names) {
            urls << QUrl::fromLocalFile(file(n.toUtf8().constData()));
        }
        // The events keep only a pointer to this data, so it has to outlive both of them.
        QMimeData data;
        data.setUrls(urls);
        const QPoint at(288, 200);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &enter);
        // The drag is accepted whatever it carries, even in the rows where no file is taken; the
        // choice is made at the drop.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &drop);
        QStringList expected;
        for (const QString& n : accepted) {
            expected << file(n.toUtf8().constData());
        }
        QCOMPARE(*w->PictureList, expected);
        QCOMPARE(spy.count(), merges);
        QCOMPARE(w->stat1->panelText(0), QString("图片数：%1").arg(expected.size()));
        QVERIFY(m_h.errors.isEmpty());
    }

    // Differs from a cancelled open dialog, which does not merge, and from the same drop on an
    // empty strip: with a picture present, a drop merges again even when it brings nothing.
    void dropOfNothingAcceptedOntoPicturesRemerges() {
        auto w = makeWindow();
        add(*w, {m_a});
        QSignalSpy spy(w.get(), &TfrmMerger::merged);
        w->FormDropFiles({file("notes.txt")});
        QCOMPARE(spy.count(), 1);
        QCOMPARE(w->PictureList->size(), 1);
    }

    void layoutChangeRemergesOnce() {
        auto w = makeWindow();
        QSignalSpy spy(w.get(), &TfrmMerger::merged);
        // With no picture nothing happens.
        w->rbZong->click();
        QCOMPARE(spy.count(), 0);
        // Back to the side-by-side layout before pictures come in, so the count of 1 below belongs
        // to add() alone.
        w->rbHeng->click();
        add(*w, {m_a, m_b});
        QCOMPARE(spy.count(), 1);
        // The checked button again: nothing.
        w->rbHeng->click();
        QCOMPARE(spy.count(), 1);
        w->rbZong->click();
        QCOMPARE(spy.count(), 2);
        // One above the other: 100 + 2 + 50 = 152 high, at the common width of 100.
        QCOMPARE(mergedImage(*w).size(), QSize(100, 152));
        // A new gap takes effect at the next merge only.
        w->seJianGe->setValue(10);
        QCOMPARE(mergedImage(*w).size(), QSize(100, 152));
        w->rbHeng->click();
        QCOMPARE(spy.count(), 3);
        // Now with the new gap: 50 + 10 + 100 = 160.
        QCOMPARE(mergedImage(*w).size(), QSize(160, 50));
        // One picture is re-merged too.
        w->muClearClick();
        add(*w, {m_c});
        w->rbZong->click();
        // A single picture keeps its own size and gets no gap, although the gap is set to 10.
        QCOMPARE(mergedImage(*w).size(), QSize(30, 60));
    }

    // The first bytes of the written file tell its real format, whatever its name says. Letter
    // case in the extension makes no difference, and .tga is written as BMP.
    void saveByExtension_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("magic");
        QTest::addColumn<std::string>("mime");
        QTest::newRow(".jpg") << "out.jpg" << QByteArray("\xFF\xD8\xFF") << std::string("image/jpeg");
        QTest::newRow(".JPG") << "out.JPG" << QByteArray("\xFF\xD8\xFF") << std::string("image/jpeg");
        QTest::newRow(".Png") << "out.Png" << QByteArray("\x89PNG") << std::string("image/png");
        QTest::newRow(".jpeg") << "out.jpeg" << QByteArray("\xFF\xD8\xFF") << std::string("image/jpeg");
        QTest::newRow(".JPE") << "out.JPE" << QByteArray("\xFF\xD8\xFF") << std::string("image/jpeg");
        QTest::newRow(".bmp") << "out.bmp" << QByteArray("BM") << std::string("image/bmp");
        QTest::newRow(".tga is BMP") << "out.tga" << QByteArray("BM") << std::string("image/bmp");
    }
    void saveByExtension() {
        QFETCH(QString, name);
        QFETCH(QByteArray, magic);
        QFETCH(std::string, mime);
        auto w = makeWindow();
        add(*w, {m_a, m_b});
        const auto printedBefore = *w->MergedCopy;
        m_h.saveAnswer = file(name.toUtf8().constData());
        w->btnSaveClick();
        QVERIFY(m_h.errors.isEmpty());
        QCOMPARE(w->OutputMimeType, mime);
        const std::string bytes = fileBytes(m_h.saveAnswer.toStdString());
        QCOMPARE(QByteArray::fromStdString(bytes.substr(0, std::size_t(magic.size()))), magic);
        QImage saved;
        // The whole file is decoded as well, since a right signature alone would not show that the
        // picture is complete.
        QVERIFY(saved.loadFromData(QByteArray::fromStdString(bytes)));
        QCOMPARE(saved.size(), QSize(152, 50));
        // The in-memory copy still holds the last merge into it.
        QCOMPARE(*w->MergedCopy, printedBefore);
        // The type stays in force for later merges into the copy.
        w->rbZong->click();
        // The switch of layout merges again, and this time MergedCopy is written in the format
        // chosen at the save.
        QCOMPARE(head(*w->MergedCopy, magic.size()), magic);
    }

    // A name typed without an extension gets the one of the file type chosen
    // in the dialog; a name with one keeps it.
    void saveNameTakesTheChosenTypesExtension_data() {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QByteArray>("magic");
        QTest::newRow("JPEG chosen") << 0 << "a"
                                     << "a.jpg" << QByteArray("\xFF\xD8\xFF");
        QTest::newRow("PNG chosen") << 1 << "a"
                                    << "a.png" << QByteArray("\x89PNG");
        QTest::newRow("BMP chosen") << 2 << "a"
                                    << "a.bmp" << QByteArray("BM");
        // The dot in the folder name must not be taken for an extension of the file a.
        QTest::newRow("PNG chosen, dotted folder") << 1 << "v1.2/a"
                                                   << "v1.2/a.png" << QByteArray("\x89PNG");
        QTest::newRow("BMP chosen, own extension kept") << 2 << "b.jpeg"
                                                        << "b.jpeg" << QByteArray("\xFF\xD8\xFF");
    }
    void saveNameTakesTheChosenTypesExtension() {
        QFETCH(int, filter);
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        QFETCH(QByteArray, magic);
        const QString folder = file("typed");
        // Rows share the temporary folder, and the count of entries at the end holds only if
        // nothing from the last row is left.
        std::filesystem::remove_all(folder.toStdString());
        std::filesystem::create_directories((folder + "/v1.2").toStdString());
        auto w = makeWindow();
        add(*w, {m_a, m_b});
        // The dialog as a user leaves it: a type chosen, a name typed.
        QString answered;
        // The callback gets the window's real dialog and returns the chosen path. It refers to
        // locals of this test, so it must not be used after the test; init() removes it.
        m_h.atSaveDialog = [&](QFileDialog& dialog) {
            // The dialog is never shown, so the test needs Qt's own one, which can take a file and
            // give it back without a desktop's dialog behind it.
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            dialog.setDirectory(folder);
            // The filters are picked by position: 0 is JPEG, 1 PNG and 2 BMP. A new order in the
            // dialog would break these rows.
            dialog.selectNameFilter(dialog.nameFilters().at(filter));
            dialog.selectFile(typed);
            answered = dialog.selectedFiles().value(0);
            return answered;
        };
        w->btnSaveClick();
        QVERIFY2(m_h.errors.isEmpty(), qPrintable(m_h.errors.join('\n')));
        const std::string path = (folder + "/" + saved).toStdString();
        QVERIFY2(std::filesystem::exists(path), qPrintable(answered));
        QCOMPARE(QByteArray::fromStdString(fileBytes(path).substr(0, std::size_t(magic.size()))), magic);
        // Counts everything below the folder. A second file, such as one without the extension,
        // would make it 3.
        QCOMPARE(std::distance(std::filesystem::recursive_directory_iterator(folder.toStdString()),
                               std::filesystem::recursive_directory_iterator()),
                 2); // the file and the folder v1.2
    }

    void saveAsPngMakesLaterMergesTransparent() {
        auto w = makeWindow();
        add(*w, {m_a, m_b});
        m_h.saveAnswer = file("t.png");
        w->btnSaveClick();
        w->rbZong->click();
        const QImage merged = mergedImage(*w);
        // Row 100 is the first row of the gap: the red picture takes rows 0 to 99 and the gap rows
        // 100 and 101. Alpha 0 there means the gap is left transparent.
        QCOMPARE(qAlpha(merged.pixel(50, 100)), 0);
    }

    void cancellingSaveChangesNothing() {
        auto w = makeWindow();
        add(*w, {m_a, m_b});
        // An empty answer stands for a cancelled dialog.
        m_h.saveAnswer.clear();
        w->btnSaveClick();
        QCOMPARE(w->OutputMimeType, std::string("image/jpeg"));
    }

    // The save dialog itself asks before it replaces a file, also one named
    // without an extension that the chosen type's completes; answering no
    // leaves the dialog open and the file as it was.
    void saveAsksBeforeReplacingAFile_data() {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<bool>("asked");
        QTest::newRow("a new name: no question") << QString() << "new.jpg" << true << false;
        QTest::newRow("an existing file, replaced") << "old.jpg"
                                                    << "old.jpg" << true << true;
        QTest::newRow("an existing file, kept") << "old.jpg"
                                                << "old.jpg" << false << true;
        QTest::newRow("typed without its extension, kept") << "old.jpg"
                                                           << "old" << false << true;
    }
    void saveAsksBeforeReplacingAFile() {
        QFETCH(QString, existing);
        QFETCH(QString, typed);
        QFETCH(bool, replace);
        QFETCH(bool, asked);
        const QString folder = file("replace");
        std::filesystem::remove_all(folder.toStdString());
        std::filesystem::create_directories(folder.toStdString());
        const std::string before = "the user's own file";
        if (!existing.isEmpty()) {
            std::ofstream((folder + "/" + existing).toStdString(), std::ios::binary) << before;
        }
        auto w = makeWindow();
        add(*w, {m_a, m_b});
        // The user at the real dialog: types the name and presses Save, then
        // answers the question when one comes; a dialog still open after
        // that is cancelled.
        QStringList questions;
        m_h.atSaveDialog = [&](QFileDialog& dialog) {
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            dialog.setDirectory(folder);
            dialog.selectNameFilter(dialog.nameFilters().at(0));
            // Runs once exec() below has started its event loop, because exec() does not return
            // while the dialog is open.
            QTimer::singleShot(0, &dialog, [&] {
                // The name Qt itself gives to the line edit of its own file dialog, so this works
                // only with the native dialog turned off.
                auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
                QVERIFY(edit != nullptr);
                edit->setText(typed);
                // Must be set up before accept(). When a question comes, accept() waits inside the
                // box's own event loop, and this timer is what answers it there. With no box open
                // it does nothing.
                QTimer::singleShot(0, &dialog, [&] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    if (box != nullptr) {
                        questions << box->text();
                        box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
                    }
                });
                // The Save button: the dialog's own accept.
                static_cast<QDialog&>(dialog).accept();
                // After No the dialog is still open, and exec() would wait for ever without this.
                if (dialog.isVisible()) {
                    dialog.reject();
                }
            });
            return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
        };
        w->btnSaveClick();
        QVERIFY2(m_h.errors.isEmpty(), qPrintable(m_h.errors.join('\n')));
        QCOMPARE(questions.size(), asked ? 1 : 0);
        // For the name typed without its extension the file at stake is old.jpg, not old.
        const QString target = folder + "/" + (existing.isEmpty() ? typed : existing);
        if (asked) {
            QVERIFY2(questions.front().contains(QFileInfo(target).fileName()), qPrintable(questions.front()));
        }
        const std::string now = fileBytes(target.toStdString());
        if (replace) {
            QCOMPARE(QByteArray::fromStdString(now.substr(0, 3)), QByteArray("\xFF\xD8\xFF"));
        } else {
            QCOMPARE(now, before);
        }
        // One entry only: the saved or the kept file, with no second one under the name as typed.
        QCOMPARE(std::distance(std::filesystem::directory_iterator(folder.toStdString()),
                               std::filesystem::directory_iterator()),
                 1);
    }

    // The file dialogs are made when first asked for: at start-up a dialog
    // would list the working folder, which takes seconds in a large one.
    void noFileDialogUntilOneIsAskedFor() {
        auto w = makeWindow();
        // The search goes through all descendants of the window, so a dialog under a child widget
        // would be found as well.
        QVERIFY(w->findChildren<QFileDialog*>().isEmpty());
        m_h.openAnswer.clear();
        w->btnAddPicClick();
        QCOMPARE(w->findChildren<QFileDialog*>().size(), 1);
        QCOMPARE(w->findChildren<QFileDialog*>().front()->objectName(), QString("dlgOpen1"));
        QVERIFY(w->close());
    }

    // The ordinary mouse wheel over the strip scrolls it sideways; a
    // sideways wheel does too.
    void wheelOverTheStripScrollsItSideways_data() {
        QTest::addColumn<QPoint>("delta");
        QTest::newRow("vertical wheel") << QPoint(0, -120);
        QTest::newRow("sideways wheel") << QPoint(-120, 0);
    }
    void wheelOverTheStripScrollsItSideways() {
        QFETCH(QPoint, delta);
        auto w = makeWindow();
        // Eight tiles are wider than the box, so there is something to scroll; the check of the
        // maximum below makes sure of it.
        add(*w, QStringList(8, m_a));
        QScrollBar* bar = w->scrlbx1->horizontalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);
        // Sends one notch to the middle of a widget and tells whether the widget took it.
        const auto turn = [&](QWidget* over, QPoint angle) {
            const QPointF at(over->width() / 2.0, over->height() / 2.0);
            QWheelEvent wheel(at, over->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(over, &wheel);
            return wheel.isAccepted();
        };
        // A tile leaves the wheel to the strip (the application hands a
        // wheel event from the screen on to the parents), which ends at the
        // box's viewport.
        QVERIFY(!turn(w->tiles().at(1), delta));
        QCOMPARE(bar->value(), 0);
        QWidget* viewport = w->scrlbx1->viewport();
        turn(viewport, delta);
        const int once = bar->value();
        QVERIFY(once > 0);
        turn(viewport, delta);
        QVERIFY(bar->value() > once);
        // As many notches back as forward bring the bar to where it began.
        turn(viewport, -delta);
        turn(viewport, -delta);
        QCOMPARE(bar->value(), 0);
    }

    // Printing that fails says why in the window's language; the print file
    // stays for the user.
    void printFailureIsSaidInTheWindowsLanguage_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no printer") << "lp: Error - No default destination."
                                    << "没有可用的打印机.";
        QTest::newRow("no printer, older lp") << "lp: error - no default destination available."
                                              << "没有可用的打印机.";
        QTest::newRow("no such printer") << "lp: Error - The printer or class does not exist."
                                         << "打印机不存在.";
        QTest::newRow("no print service") << "lp: Error - scheduler not responding."
                                          << "打印服务没有运行.";
        QTest::newRow("another lp reason") << "lp: Error - unable to queue from stdin - Gone."
                                           << "打印失败：lp: Error - unable to queue from stdin - Gone.";
        // The service's answer is shown as it is, with a closing dot added. The row above already
        // ends in one and gets no second.
        QTest::newRow("the service's own words") << "lp 打印失败"
                                                 << "lp 打印失败.";
    }
    void printFailureIsSaidInTheWindowsLanguage() {
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        // Stands in for the print service: it remembers which file it was given and fails with the
        // row's text.
        struct FailingPrinter : ui::PrintService {
            QString answer;
            std::filesystem::path printed;
            ui::PrintResult printFile(const std::filesystem::path& path, ui::NativeWindow) override {
                printed = path;
                return {false, answer.toStdString()};
            }
        };
        // Shared between the harness and the test, so the path can still be read after the window
        // has used it.
        auto printer = std::make_shared<FailingPrinter>();
        printer->answer = answer;
        m_h.printService = printer;
        auto w = makeWindow();
        add(*w, {m_a, m_b});
        QVERIFY(w->img1->hasPicture());
        // A click on the preview is what prints.
        w->img1Click();
        QCOMPARE(m_h.errors, QStringList{shown});
        QVERIFY(!printer->printed.empty());
        QVERIFY(std::filesystem::exists(printer->printed));
        // The file left behind is as long as MergedCopy, so it is the merged picture that was
        // handed over.
        QCOMPARE(fileBytes(printer->printed).size(), w->MergedCopy->size());
    }

    void sizeLimitShowsTheBoxAndKeepsTheTiles() {
        // At 40000 x 2 it has few pixels and is taken in without complaint. Only the merge is too
        // large: at a height of 2, two of them and the first picture come to about 80000 pixels in
        // width.
        const QString wide =
            QString::fromStdString(writePicture(root() / "wide.png", {Kind::Png, 40000, 2, kRed}).string());
        auto w = makeWindow();
        add(*w, {m_a});
        const QImage before = w->img1->picture();
        // Copied before the failing merge, to show that the merge leaves the old bytes alone.
        const merge::MergedCopy copyBefore = *w->MergedCopy;
        add(*w, {wide, wide});
        QCOMPARE(m_h.errors, QStringList{QString::fromUtf8("图片大小超出最大限制！.")});
        // The tiles stay although the merge failed, so the list and the strip still agree with
        // each other.
        QCOMPARE(w->PictureList->size(), 3);
        QCOMPARE(w->tiles().size(), 3);
        // The tiles of a failed merge still show their pictures.
        QVERIFY(closeTo(w->tiles().at(2)->picture().pixel(55, 55), kRed, 16));
        // The copy stays with the picture the pane shows.
        QCOMPARE(*w->MergedCopy, copyBefore);
        QCOMPARE(w->img1->picture(), before);
        // Still usable.
        w->muClearClick();
        add(*w, {m_a, m_b});
        QCOMPARE(mergedImage(*w).size(), QSize(152, 50));
    }

    void previewIsFittedAndCentred() {
        const QString wide = QString::fromStdString(
            writePicture(root() / "p1200.png", {Kind::Png, 1200, 400, kGreen}).string());
        auto w = makeWindow();
        add(*w, {wide});
        const QImage& pane = w->img1->picture();
        QCOMPARE(pane.size(), QSize(511, 287));
        // 1200 x 400 fits as 511 x 170 at (0, 58).
        QVERIFY(closeTo(pane.pixel(255, 57), kWhite, 0));
        QVERIFY(closeTo(pane.pixel(255, 60), kGreen, 8));
        QVERIFY(closeTo(pane.pixel(255, 226), kGreen, 8));
        QVERIFY(closeTo(pane.pixel(255, 229), kWhite, 0));
    }

    // The box adds a closing dot to the first text, but not after the quote mark or where a dot
    // already stands. The title is the program's file name without folder and extension; one all
    // in capitals is turned into Quiltora, while a lower-case one stays as it is.
    void errorBoxTextAndTitle() {
        QCOMPARE(ui::errorBoxText(QString::fromUtf8("图片大小超出最大限制！")),
                 QString::fromUtf8("图片大小超出最大限制！."));
        QCOMPARE(ui::errorBoxText("Failed to get data for 'seJianGe'"),
                 QString("Failed to get data for 'seJianGe'"));
        QCOMPARE(ui::errorBoxText("ends with a dot."), QString("ends with a dot."));
        QCOMPARE(ui::errorBoxTitle("/usr/bin/QUILTORA.exe"), QString("Quiltora"));
        QCOMPARE(ui::errorBoxTitle("/usr/bin/quiltora"), QString("quiltora"));
    }
};

// The class has Q_OBJECT in a .cpp file, so the code that moc makes for it has to be included
// below; without it the program does not link.
QUILTORA_TEST_WIDGETS_MAIN(TestWindow)
#include "test_window.moc"
