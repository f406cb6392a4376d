// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/bombs.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

using namespace quiltora::testing;

namespace {

// Runs the built executable on pictures whose names are awkward bytes and checks its exit code,
// its error text and the merged image. Rows hold a name and the form a message should give it;
// both travel as byte arrays, since a QString could not carry bytes that are not UTF-8. The test
// merges the named picture with a plainly named partner, then deletes it and runs again to read
// the error. The rows share one temporary directory, so the test empties its folder before it
// starts.
QByteArray bytes(const std::string& s) {
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

} // namespace

// File names are data: whatever bytes they hold reach the system unchanged,
// nothing passes through a shell, and messages show them on one line.
class TestFileNameBytes : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::filesystem::path root() const { return m_dir.path().toStdString(); }

private Q_SLOTS:
    void namesAreBytes_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("shown"); // as a message shows it
        auto add = [](const char* row, const std::string& name, const std::string& shown) {
            QTest::newRow(row) << bytes(name) << bytes(shown);
        };
        add("spaces", "my holiday photo.jpg", "my holiday photo.jpg");
        add("quotes", "it's \"quoted\".png", "it's \"quoted\".png");
        add("command substitution", "$(touch pwned).jpg", "$(touch pwned).jpg");
        add("backticks", "`touch pwned`.png", "`touch pwned`.png");
        add("semicolon", "a; touch pwned.jpg", "a; touch pwned.jpg");
        add("leading dash", "-rf.jpg", "-rf.jpg");
        add("option of the toolkit", "--platform=x.bmp", "--platform=x.bmp");
        // A line break inside a name becomes a question mark in the message, which keeps the error
        // to one line.
        add("newline", "two\nlines.jpg", "two?lines.jpg");
        // The two bytes that are not valid UTF-8 are replaced one for one by U+FFFD, whose UTF-8
        // form is EF BF BD.
        add("not UTF-8", "caf\xE9 \xFF.png", "caf\xEF\xBF\xBD \xEF\xBF\xBD.png");
        add("Chinese", "拼图 测试.jpg", "拼图 测试.jpg");
        add("glob characters", "*?[a].bmp", "*?[a].bmp");
    }
    void namesAreBytes() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, shown);
        const auto folder = root() / "names";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const std::string raw = name.toStdString();
        const std::filesystem::path picture = folder / raw;
        const std::string ext = picture.extension().string();
        const Kind kind = ext == ".png" ? Kind::Png : ext == ".bmp" ? Kind::Bmp : Kind::Jpeg;
        // Written under a plain name, then renamed to the exact bytes.
        writePicture(folder / ("plain" + ext), {kind, 40, 20, kRed});
        std::filesystem::rename(folder / ("plain" + ext), picture);
        const auto partner = writePicture(root() / "partner.png", {Kind::Png, 20, 20, kBlue});

        ProcessOptions options = batchOptions(root() / "config");
        options.workingDirectory = folder;
        // By full path, and bare as the first argument (relative to the folder).
        for (const std::string& argument : {picture.native(), raw}) {
            // Without this the second pass could succeed on the picture left by the first.
            std::filesystem::remove(folder / "MergedIMG.jpg");
            // Only the bare form puts a leading dash at the start of the argument: "-rf.jpg" stays
            // as it is, while the full path begins with the folder.
            const ProcessResult r = runProcess(QUILTORA_EXE, {argument, partner.native()}, options);
            QVERIFY2(r.exited && r.exitCode == 0, r.err.c_str());
            QCOMPARE(r.err, std::string());
            const QImage out = readPicture(folder / "MergedIMG.jpg");
            // 40 + 2 + 20 wide: both pictures are 20 high, with a gap of 2 between them.
            QCOMPARE(out.size(), QSize(62, 20));
            QVERIFY(closeTo(out.pixel(10, 10), kRed, 24));
        }
        // The substitution and backtick rows would create this file in the working folder if a
        // shell expanded them.
        QVERIFY(!std::filesystem::exists(folder / "pwned"));
        QVERIFY(!std::filesystem::exists(root() / "pwned"));

        // A missing picture of that name is named in one line.
        std::filesystem::remove(picture);
        const ProcessResult r = runProcess(QUILTORA_EXE, {partner.native(), picture.native()}, options);
        QCOMPARE(r.exitCode, 1);
        // Joining an empty name ends the folder with a separator, so the shown name can follow
        // directly. The text stops at the opening bracket, which leaves the reason after it free.
        const std::string expected =
            "Application Error: 无法读取图片：" + (folder / "").string() + shown.toStdString() + "（";
        QVERIFY2(r.err.starts_with(expected), r.err.c_str());
        QCOMPARE(std::count(r.err.begin(), r.err.end(), '\n'), 1);
        QVERIFY(!std::filesystem::exists(folder / "pwned"));
    }
};

QUILTORA_TEST_GUILESS_MAIN(TestFileNameBytes)
#include "test_file_name_bytes.moc"
