// SPDX-License-Identifier: GPL-3.0-or-later
#include "merge/merger.h"
#include "support/batch_run.h"
#include "support/fixtures.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <set>

using namespace quiltora;
using namespace quiltora::testing;

namespace {

// A path from text: UTF-8 bytes here, UTF-16 units on Windows.
std::filesystem::path pathOf(const QString& text) {
    return std::filesystem::path(text.toStdU16String());
}

QString textOf(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
}

QString errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

std::set<std::filesystem::path> entriesOf(const std::filesystem::path& folder) {
    std::set<std::filesystem::path> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.insert(e.path().filename());
    }
    return names;
}

} // namespace

// Names with Chinese characters, spaces and accents, in folders named the
// same way: pictures of every format are read from them, the merged picture
// is saved among them (and an existing one kept when the merge fails), and
// messages show the names as they are. Both through the engine and through
// the batch run of the executable. File names as raw bytes, which only
// POSIX systems allow, are in test_file_name_bytes.
class TestFileNames : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::filesystem::path root() const { return pathOf(m_dir.path()); }

private Q_SLOTS:
    void engineReadsAndWritesThem_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("pictures"); // a JPEG, a PNG and a BMP
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("mime");
        QTest::newRow("spaces") << "my photos"
                                << QStringList{"holiday photo.jpg", "second  one.png", "a third.bmp"}
                                << "merged result.png"
                                << "image/png";
        QTest::newRow("Chinese") << QString::fromUtf8("图片")
                                 << QStringList{QString::fromUtf8("拼图.jpg"), QString::fromUtf8("风景.png"),
                                                QString::fromUtf8("测试.bmp")}
                                 << QString::fromUtf8("合并.jpg") << "image/jpeg";
        QTest::newRow("Chinese and spaces")
            << QString::fromUtf8("我的 图片")
            << QStringList{QString::fromUtf8("拼图 一.jpg"), QString::fromUtf8("风景 二.png"),
                           QString::fromUtf8("测试 三.bmp")}
            << QString::fromUtf8("合并 结果.bmp") << "image/bmp";
        QTest::newRow("accents and Chinese")
            << QString::fromUtf8("Été 2026")
            << QStringList{QString::fromUtf8("café 拼图.JPG"), QString::fromUtf8("Ångström.png"),
                           QString::fromUtf8("naïve 图.bmp")}
            << QString::fromUtf8("résumé 合并.png") << "image/png";
    }
    void engineReadsAndWritesThem() {
        QFETCH(QString, folder);
        QFETCH(QStringList, pictures);
        QFETCH(QString, output);
        QFETCH(QString, mime);
        const auto dir = root() / "engine" / pathOf(folder);
        std::filesystem::create_directories(dir);
        const std::vector<std::filesystem::path> list{
            writePicture(dir / pathOf(pictures[0]), {Kind::Jpeg, 40, 20, kRed}),
            writePicture(dir / pathOf(pictures[1]), {Kind::Png, 20, 20, kBlue}),
            writePicture(dir / pathOf(pictures[2]), {Kind::Bmp, 10, 20, kGreen}),
        };
        merge::MergeSettings settings;
        settings.layout = merge::Layout::Horizontal;
        settings.gap = 2;
        const auto target = dir / pathOf(output);
        merge::MergeToFile(list, settings, mime.toStdString(), target);
        const QImage out = readPicture(target);
        QCOMPARE(out.size(), QSize(74, 20)); // 40 + 2 + 20 + 2 + 10
        QVERIFY(closeTo(out.pixel(20, 10), kRed, 16));
        QVERIFY(closeTo(out.pixel(52, 10), kBlue, 16));
        QVERIFY(closeTo(out.pixel(68, 10), kGreen, 16));
        QCOMPARE(merge::renderPicture(list[0], QSize(20, 20)).size(), QSize(20, 20));

        // A missing picture is named as it is; the saved picture stays
        // whole and nothing else is left in the folder.
        const std::string before = fileBytes(target);
        const auto missing = dir / pathOf(QString::fromUtf8("不在 这里.jpg"));
        const std::vector<std::filesystem::path> broken{list[0], missing};
        const QString error =
            errorOf([&] { merge::MergeToFile(broken, settings, mime.toStdString(), target); });
        QVERIFY2(error.startsWith(QString::fromUtf8("无法读取图片：") + textOf(missing)), qPrintable(error));
        QCOMPARE(fileBytes(target), before);
        const std::set<std::filesystem::path> expected{pathOf(pictures[0]), pathOf(pictures[1]),
                                                       pathOf(pictures[2]), pathOf(output)};
        QCOMPARE(entriesOf(dir), expected);
    }

    // The batch run writes MergedIMG.jpg beside its first picture, in a
    // folder named in Chinese with spaces, and names a missing picture.
    void batchRunTakesThem() {
        const auto dir = root() / "batch" / pathOf(QString::fromUtf8("我的 图片"));
        std::filesystem::create_directories(dir);
        const auto first =
            writePicture(dir / pathOf(QString::fromUtf8("拼图 一.jpg")), {Kind::Jpeg, 40, 20, kRed});
        const auto second =
            writePicture(dir / pathOf(QString::fromUtf8("风景 二.png")), {Kind::Png, 20, 20, kBlue});
        const auto output = dir / "MergedIMG.jpg";
        BatchRun r = runBatch(QUILTORA_EXE, {textOf(first), textOf(second)}, root() / "config", m_dir.path());
        QCOMPARE(r.err, QString());
        QCOMPARE(r.exitCode, 0);
        const QImage out = readPicture(output);
        QCOMPARE(out.size(), QSize(62, 20));
        QVERIFY(closeTo(out.pixel(20, 10), kRed, 24));
        QVERIFY(closeTo(out.pixel(52, 10), kBlue, 24));

        // Relative to the working folder, as a file manager starts it.
        std::filesystem::remove(output);
        r = runBatch(QUILTORA_EXE, {textOf(first.filename()), textOf(second.filename())}, root() / "config",
                     textOf(dir));
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(readPicture(output).size(), QSize(62, 20));

        const std::string before = fileBytes(output);
        const auto missing = dir / pathOf(QString::fromUtf8("不在 这里.png"));
        r = runBatch(QUILTORA_EXE, {textOf(first), textOf(missing)}, root() / "config", m_dir.path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith("Application Error: " +
                                  programText("无法读取图片：%1").replace("%1", textOf(missing))),
                 qPrintable(r.err));
        QCOMPARE(r.err.count('\n'), 1);
        QCOMPARE(fileBytes(output), before);
    }
};

QUILTORA_TEST_GUILESS_MAIN(TestFileNames)
#include "test_file_names.moc"
