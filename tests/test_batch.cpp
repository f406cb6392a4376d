// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/batch.h"
#include "support/batch_run.h"
#include "support/fixtures.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

#include <fstream>

using namespace quiltora::testing;

// The batch run end to end: the real executable in a temporary folder, its
// exit code, standard error and output file. The saved settings it reads are
// covered apart (test_batch_settings), as they live in a file only off
// Windows.
class TestBatch : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // Every path in the tests hangs off this folder: pictures and output in in/, settings in
    // config/. QTemporaryDir deletes it all when the test object goes.
    std::filesystem::path root() const { return m_dir.path().toStdString(); }
    // Lies under the config folder that run() hands to the program, so a settings file written by
    // a run would turn up here.
    std::filesystem::path configFile() const { return root() / "config" / "Kestrova" / "Tilemoor.reg"; }

    // Starts the executable with config/ of the temporary folder as its settings folder. Without a
    // working folder the program starts in the temporary folder itself, not in in/, so bare
    // picture names need workingDir while full paths do not.
    BatchRun run(const QStringList& arguments, const QString& workingDir = QString()) {
        return runBatch(QUILTORA_EXE, arguments, root() / "config",
                        workingDir.isEmpty() ? m_dir.path() : workingDir);
    }

    QString path(const std::filesystem::path& p) const { return toQString(p); }

    // Filled once by initTestCase() and read by the tests after it, so no test may change or
    // delete these three files.
    std::filesystem::path m_jpg, m_png, m_bmp;

private Q_SLOTS:
    // Runs once. The three heights differ (100, 50 and 60), so a side-by-side merge has to scale,
    // and the expected sizes below show whether it did.
    void initTestCase() {
        std::filesystem::create_directories(root() / "in");
        m_jpg = writePicture(root() / "in" / "a.jpg", {Kind::Jpeg, 100, 100, kRed});
        m_png = writePicture(root() / "in" / "b.png", {Kind::Png, 100, 50, kBlue});
        m_bmp = writePicture(root() / "in" / "c.bmp", {Kind::Bmp, 30, 60, kGreen});
    }

    // Runs before each test function and each data row. With the config folder gone the run uses
    // its defaults, and with the old output gone an existing MergedIMG.jpg can only come from the
    // test itself.
    void init() {
        std::filesystem::remove_all(root() / "config");
        std::filesystem::remove(root() / "in" / "MergedIMG.jpg");
    }

    void mergesThreeFormatsWithDefaults() {
        const BatchRun r = run({path(m_jpg), path(m_png), path(m_bmp)});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QString());
        QCOMPARE(r.out, QString());
        const QImage out = readPicture(root() / "in" / "MergedIMG.jpg");
        // C = 50: 50 + 2 + 100 + 2 + 25
        QCOMPARE(out.size(), QSize(179, 50));
        // The pictures cover x 0-49, 52-151 and 154-178, so 25, 100 and 166 fall near the middle
        // of each, away from the edges. The tolerance is there because JPEG does not keep colours
        // exactly.
        QVERIFY(closeTo(out.pixel(25, 25), kRed, 16));
        QVERIFY(closeTo(out.pixel(100, 25), kBlue, 16));
        QVERIFY(closeTo(out.pixel(166, 25), kGreen, 16));
        // x = 51 is the second column of the first gap (50-51). So narrow a strip between red and
        // blue takes on some of their colour in JPEG, hence the wider tolerance.
        QVERIFY(closeTo(out.pixel(51, 5), QColor(Qt::white), 30));
        // Settings are never written back by a batch run.
        QVERIFY(!std::filesystem::exists(configFile()));
    }

    // Arguments that are not pictures' names are skipped, each named on
    // standard error; the rest of the run is as before.
    void argumentRules_data() {
        QTest::addColumn<QStringList>("names");   // relative to in/
        QTest::addColumn<QStringList>("skipped"); // of names, in order
        QTest::addColumn<QSize>("size");          // empty: the run fails
        // a.jpg shrinks to 50 x 50 to match b.png's height: 50 + 2 + 100 = 152. The rows below
        // with the same two pictures share this size.
        QTest::newRow("upper-case extension accepted")
            << QStringList{"A.JPG", "b.png"} << QStringList{} << QSize(152, 50);
        QTest::newRow("unaccepted first argument still decides the folder")
            << QStringList{"notes.txt", "a.jpg", "b.png"} << QStringList{"notes.txt"} << QSize(152, 50);
        // The argument becomes in/./, which names the folder itself. It is skipped like any other
        // unaccepted name, yet the output still lands in in/.
        QTest::newRow("folder with trailing separator")
            << QStringList{"./", "a.jpg", "b.png"} << QStringList{"./"} << QSize(152, 50);
        // A repeated name is merged twice, not dropped: 100 + 2 + 100 = 202, at the full height of
        // 100.
        QTest::newRow("the same picture twice")
            << QStringList{"a.jpg", "a.jpg"} << QStringList{} << QSize(202, 100);
        // One accepted picture is enough for a merge. It keeps its own size, with no gap added.
        QTest::newRow("gif is skipped")
            << QStringList{"a.jpg", "x.gif"} << QStringList{"x.gif"} << QSize(100, 100);
        QTest::newRow("webp is skipped") << QStringList{"x.webp", "a.jpg", "notes.txt"}
                                         << QStringList{"x.webp", "notes.txt"} << QSize(100, 100);
        // A default QSize is empty, and argumentRules() takes that as the sign to check for
        // failure.
        QTest::newRow("no accepted picture")
            << QStringList{"x.gif", "notes.txt"} << QStringList{"x.gif", "notes.txt"} << QSize();
    }
    void argumentRules() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, skipped);
        QFETCH(QSize, size);
        // Where names are compared without case (Windows), A.JPG already
        // names a.jpg.
        if (!std::filesystem::exists(root() / "in" / "A.JPG")) {
            // Guarded because copy_file throws when the target exists. The copy stays for the
            // later rows, as init() does not remove it.
            std::filesystem::copy_file(m_jpg, root() / "in" / "A.JPG");
        }
        // The skipped files do exist, so a skip cannot be put down to a missing file.
        std::ofstream(root() / "in" / "x.gif") << "GIF89a";
        std::ofstream(root() / "in" / "x.webp") << "RIFF";
        std::ofstream(root() / "in" / "notes.txt") << "notes";
        QStringList args;
        for (const QString& n : names) {
            args << path(root() / "in") + "/" + n;
        }
        QString notices;
        for (const QString& n : skipped) {
            // A type the options mode reads: the notice says how to include it.
            const bool readable = n.endsWith(".gif") || n.endsWith(".webp");
            const QString argument = path(root() / "in") + "/" + n;
            // Built in the order of the arguments and compared as one string, so a missing, extra
            // or misplaced notice fails the row.
            notices += readable ? readableSkipNoticeOf(argument) : skipNoticeOf(argument);
        }
        const BatchRun r = run(args);
        const auto output = root() / "in" / "MergedIMG.jpg";
        if (size.isEmpty()) {
            // The notices must come first, then one error line: two skipped names make three lines
            // in all. The wording after the prefix is left open.
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.startsWith(notices + "Application Error: ") &&
                         r.err.count('\n') == skipped.size() + 1,
                     qPrintable(r.err));
            QVERIFY(!std::filesystem::exists(output));
            return;
        }
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, notices);
        QCOMPARE(r.out, QString());
        QCOMPARE(readPicture(output).size(), size);
    }

    void firstArgumentWithoutFolderWritesIntoTheCurrentFolder() {
        const BatchRun r = run({"a.jpg", "b.png"}, path(root() / "in"));
        QCOMPARE(r.exitCode, 0);
        QVERIFY(std::filesystem::exists(root() / "in" / "MergedIMG.jpg"));
    }

    void overTheLimitFailsAndKeepsTheOldOutput() {
        // Two of these side by side are 80002 pixels wide with the default gap.
        const auto wide = writePicture(root() / "in" / "wide.png", {Kind::Png, 40000, 2, kRed});
        const auto output = root() / "in" / "MergedIMG.jpg";
        // Plain text stands in for an old merge, so a run that opened the output before checking
        // the size would show as changed bytes.
        std::ofstream(output) << "earlier merge";
        const BatchRun r = run({path(wide), path(wide)});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, "Application Error: " + programText("图片大小超出最大限制！") + "\n");
        QCOMPARE(fileBytes(output), std::string("earlier merge"));
        std::filesystem::remove(wide);
    }

    void existingOutputIsReplaced() {
        const auto output = root() / "in" / "MergedIMG.jpg";
        // The old content is no picture, so reading back 152 x 50 proves that the new merge took
        // its place.
        std::ofstream(output) << std::string(100000, 'z');
        QCOMPARE(run({path(m_jpg), path(m_png)}).exitCode, 0);
        QCOMPARE(readPicture(output).size(), QSize(152, 50));
    }

    void missingPictureIsNamed() {
        const BatchRun r = run({path(m_jpg), path(root() / "in" / "gone.jpg")});
        QCOMPARE(r.exitCode, 1);
        // Looks for the message anywhere in standard error, since other text may stand around it.
        // The %1 of the program's text is filled with the path exactly as it was passed.
        QVERIFY2(
            r.err.contains(programText("无法读取图片：%1").replace("%1", path(root() / "in" / "gone.jpg"))),
            qPrintable(r.err));
    }

    // The usage text names where the settings of this system live: the
    // registry key on Windows, the export file elsewhere.
    void helpNamesTheSettingsStoreOfThisSystem() {
        const BatchRun r = run({"--help"});
        QCOMPARE(r.exitCode, 0);
        const QString out = QString(r.out).replace("\r\n", "\n");
#ifdef Q_OS_WIN
        const QString location = R"(HKEY_CURRENT_USER\SOFTWARE\Kestrova\Tilemoor)";
        const QString other = "XDG_CONFIG_HOME";
#else
        const QString location = "$XDG_CONFIG_HOME/Kestrova/Tilemoor.reg";
        // A marker of the other system's store; the usage text must not contain it.
        const QString other = "HKEY_";
#endif
        QVERIFY2(out.contains(location), qPrintable(out));
        QVERIFY2(!out.contains(other), qPrintable(out));
    }

    void argumentsAreNeverOptions() {
        // A picture whose name looks like an option of the toolkit.
        const auto odd = root() / "in" / "-style=x.jpg";
        // copy_file throws on an existing target, while remove does nothing when the file is
        // absent.
        std::filesystem::remove(odd);
        std::filesystem::copy_file(m_jpg, odd);
        const BatchRun r = run({path(odd), path(m_png)});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(readPicture(root() / "in" / "MergedIMG.jpg").size(), QSize(152, 50));
    }

    void outputPathRule() {
        // The last part of the first argument is replaced and its folder kept. A bare name gives a
        // bare output name, and a path that ends in a slash counts as the folder itself.
        QCOMPARE(QString::fromStdString(quiltora::app::batchOutputPath("/a/b/x.jpg")),
                 QString("/a/b/MergedIMG.jpg"));
        QCOMPARE(QString::fromStdString(quiltora::app::batchOutputPath("x.jpg")), QString("MergedIMG.jpg"));
        QCOMPARE(QString::fromStdString(quiltora::app::batchOutputPath("/photos/")),
                 QString("/photos/MergedIMG.jpg"));
    }
};

QUILTORA_TEST_GUILESS_MAIN(TestBatch)
#include "test_batch.moc"
