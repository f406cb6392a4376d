#include "app/command_line.h"
#include "support/fixtures.h"
#include "support/test_main.h"

#include <QBuffer>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <set>
#include <sstream>

using namespace quiltora;
using namespace quiltora::testing;
using app::CommandLine;

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QString err;
};

const QString kHint = "Try 'quiltora --help' for more information.\n";
const QString kNoDisplay = "quiltora: no display to open the window on; to merge without a window: quiltora "
                           "PICTURE PICTURE... (see quiltora --help)\n";
QString notPicture(const QString& name) {
    return "quiltora: " + name + ": not a .jpg, .jpeg, .png or .bmp file\n";
}
QString skipped(const QString& name) {
    return "quiltora: skipped " + name + ": not a .jpg, .jpeg, .png or .bmp file\n";
}

std::set<std::string> listing(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

struct Picture {
    QByteArray format;
    QSize size;
};

Picture inspect(QByteArray bytes) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return {reader.format(), reader.size()};
}

app::Progress at(std::size_t done, std::size_t count, std::uint64_t rows, std::uint64_t total) {
    return {.picturesDone = done, .pictureCount = count, .rowsDone = rows, .rowsTotal = total};
}

} // namespace

Q_DECLARE_METATYPE(CommandLine::Action)

// The command line end to end: the real executable in a folder of pictures,
// with no display, its exit code, standard output and error, and the files
// it leaves; and the pieces it is made of.
class TestCli : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    std::filesystem::path root() const { return m_dir.path().toStdString(); }
    std::filesystem::path in() const { return root() / "in"; }
    std::filesystem::path configFile() const { return root() / "config" / "Kestrova" / "Tilemoor.reg"; }

    Run run(const QStringList& arguments, const QString& display = QString()) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((root() / "config").string()));
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        if (!display.isEmpty()) {
            env.insert("DISPLAY", display);
        }
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QString::fromStdString(in().string()));
        p.start(QUILTORA_EXE, arguments);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                QString::fromUtf8(p.readAllStandardError())};
    }

    void writeSettings(int horizontal, int gap, int quality) {
        std::filesystem::create_directories(configFile().parent_path());
        std::ofstream(configFile()) << "Windows Registry Editor Version 5.00\n\n"
                                       "[HKEY_CURRENT_USER\\SOFTWARE\\Kestrova\\Tilemoor]\n"
                                    << "\"rbHeng\"=dword:0000000" << horizontal << "\n"
                                    << "\"seJianGe\"=dword:" << QString::asprintf("%08x", gap).toStdString()
                                    << "\n"
                                    << "\"seZhiLiang\"=dword:"
                                    << QString::asprintf("%08x", quality).toStdString() << "\n";
    }

    // Removes what earlier runs left in the pictures' folder.
    void clearOutputs() {
        const std::set<std::string> fixtures{"a.jpg", "b.png", "c.bmp", "-x.jpg", "notes.txt", "fake.jpg"};
        for (const std::string& name : listing(in())) {
            if (fixtures.count(name) == 0) {
                std::filesystem::remove(in() / name);
            }
        }
    }

private Q_SLOTS:
    void initTestCase() {
        std::filesystem::create_directories(in());
        writePicture(in() / "a.jpg", {Kind::Jpeg, 100, 100, kRed});
        writePicture(in() / "b.png", {Kind::Png, 100, 50, kBlue});
        writePicture(in() / "c.bmp", {Kind::Bmp, 30, 60, kGreen});
        std::filesystem::copy_file(in() / "a.jpg", in() / "-x.jpg");
        std::ofstream(in() / "notes.txt") << "notes";
        std::ofstream(in() / "fake.jpg") << "not a picture at all";
    }

    void init() {
        std::filesystem::remove_all(root() / "config");
        clearOutputs();
    }

    // Each row: the arguments, the exit code, what standard output holds
    // ("usage", "version", a picture format or nothing), standard error
    // exactly, and the file written into the pictures' folder with its
    // format and size (none: nothing may be written).
    void contract_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QSize>("size");
        const QSize none;
        // a 100x100 and b 100x50 side by side at height 50 with the default
        // gap of 2: 50 + 2 + 100.
        const QSize ab(152, 50);

        QTest::newRow("--help") << QStringList{"--help"} << 0 << "usage"
                                << ""
                                << ""
                                << "" << none;
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "usage"
                            << ""
                            << ""
                            << "" << none;
        QTest::newRow("--help after other options")
            << QStringList{"--gap", "5", "--help", "a.jpg"} << 0 << "usage"
            << ""
            << ""
            << "" << none;
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "version"
                                   << ""
                                   << ""
                                   << "" << none;

        QTest::newRow("options mode without -o") << QStringList{"--", "a.jpg", "b.png"} << 0 << ""
                                                 << ""
                                                 << "MergedIMG.jpg"
                                                 << "jpeg" << ab;
        QTest::newRow("-o png by extension") << QStringList{"-o", "out.png", "a.jpg", "b.png"} << 0 << ""
                                             << ""
                                             << "out.png"
                                             << "png" << ab;
        QTest::newRow("--output=FILE bmp by extension")
            << QStringList{"--gap=2", "--output=out.bmp", "a.jpg", "b.png"} << 0 << ""
            << ""
            << "out.bmp"
            << "bmp" << ab;
        QTest::newRow("-o .JPEG is jpeg") << QStringList{"-o", "out.JPEG", "a.jpg", "b.png"} << 0 << ""
                                          << ""
                                          << "out.JPEG"
                                          << "jpeg" << ab;
        QTest::newRow("--output FILE, unknown extension is bmp")
            << QStringList{"--output", "out.tif", "a.jpg", "b.png"} << 0 << ""
            << ""
            << "out.tif"
            << "bmp" << ab;
        QTest::newRow("--format overrides the extension")
            << QStringList{"--format", "png", "-o", "out.jpg", "a.jpg", "b.png"} << 0 << ""
            << ""
            << "out.jpg"
            << "png" << ab;
        QTest::newRow("--format without -o names the default file after it")
            << QStringList{"--format=bmp", "a.jpg", "b.png"} << 0 << ""
            << ""
            << "MergedIMG.bmp"
            << "bmp" << ab;
        QTest::newRow("--vertical --gap 10")
            << QStringList{"--vertical", "--gap", "10", "-o", "v.png", "a.jpg", "b.png"} << 0 << ""
            << ""
            << "v.png"
            << "png" << QSize(100, 160);
        QTest::newRow("--gap 0, options after the pictures")
            << QStringList{"--horizontal", "a.jpg", "b.png", "--gap=0", "-o", "g.png"} << 0 << ""
            << ""
            << "g.png"
            << "png" << QSize(150, 50);
        QTest::newRow("--gap 100 and --quality 50 are in range")
            << QStringList{"--gap", "100", "--quality", "50", "-o", "q.jpg", "a.jpg", "b.png"} << 0 << ""
            << ""
            << "q.jpg"
            << "jpeg" << QSize(250, 50);
        QTest::newRow("-- lets a picture begin with -")
            << QStringList{"--gap", "0", "--", "-x.jpg", "a.jpg"} << 0 << ""
            << ""
            << "MergedIMG.jpg"
            << "jpeg" << QSize(200, 100);
        QTest::newRow("-o - writes JPEG to standard output")
            << QStringList{"-o", "-", "a.jpg", "b.png"} << 0 << "jpeg"
            << ""
            << ""
            << "" << ab;
        QTest::newRow("-o - with --format png")
            << QStringList{"--format", "png", "-o", "-", "a.jpg", "b.png"} << 0 << "png"
            << ""
            << ""
            << "" << ab;

        QTest::newRow("unknown long option") << QStringList{"--frobnicate", "a.jpg", "b.png"} << 2 << ""
                                             << "quiltora: unknown option '--frobnicate'\n" + kHint << ""
                                             << "" << none;
        QTest::newRow("unknown short option") << QStringList{"-x", "a.jpg"} << 2 << ""
                                              << "quiltora: unknown option '-x'\n" + kHint << ""
                                              << "" << none;
        QTest::newRow("--gap over 100")
            << QStringList{"--gap", "101", "a.jpg", "b.png"} << 2 << ""
            << "quiltora: --gap must be a whole number from 0 to 100, not '101'\n" + kHint << ""
            << "" << none;
        QTest::newRow("--gap below 0")
            << QStringList{"--gap=-1", "a.jpg", "b.png"} << 2 << ""
            << "quiltora: --gap must be a whole number from 0 to 100, not '-1'\n" + kHint << ""
            << "" << none;
        QTest::newRow("--gap not a number")
            << QStringList{"--gap", "5px", "a.jpg"} << 2 << ""
            << "quiltora: --gap must be a whole number from 0 to 100, not '5px'\n" + kHint << ""
            << "" << none;
        QTest::newRow("--quality below 50")
            << QStringList{"--quality", "49", "a.jpg"} << 2 << ""
            << "quiltora: --quality must be a whole number from 50 to 100, not '49'\n" + kHint << ""
            << "" << none;
        QTest::newRow("--quality over 100")
            << QStringList{"--quality=101", "a.jpg"} << 2 << ""
            << "quiltora: --quality must be a whole number from 50 to 100, not '101'\n" + kHint << ""
            << "" << none;
        QTest::newRow("--format unknown")
            << QStringList{"--format", "gif", "a.jpg"} << 2 << ""
            << "quiltora: --format must be jpeg, png or bmp, not 'gif'\n" + kHint << ""
            << "" << none;
        QTest::newRow("batch: a trailing -o is skipped")
            << QStringList{"a.jpg", "-o"} << 0 << "" << skipped("-o") << "MergedIMG.jpg"
            << "jpeg" << QSize(100, 100);
        QTest::newRow("-o last") << QStringList{"--gap", "0", "a.jpg", "-o"} << 2 << ""
                                 << "quiltora: option '-o' needs a value\n" + kHint << ""
                                 << "" << none;
        QTest::newRow("a flag given a value")
            << QStringList{"--vertical=yes", "a.jpg"} << 2 << ""
            << "quiltora: option '--vertical' takes no value\n" + kHint << ""
            << "" << none;
        QTest::newRow("no pictures") << QStringList{"--vertical"} << 2 << ""
                                     << "quiltora: no pictures to merge\n" + kHint << ""
                                     << "" << none;
        QTest::newRow("--open with merge options")
            << QStringList{"--open", "-o", "x.jpg", "a.jpg"} << 2 << ""
            << "quiltora: --open takes no -o, --format, --horizontal, --vertical, --gap or --quality\n" +
                   kHint
            << ""
            << "" << none;

        QTest::newRow("an input that is not a picture")
            << QStringList{"--gap", "0", "a.jpg", "notes.txt", "b.png"} << 1 << "" << notPicture("notes.txt")
            << ""
            << "" << none;
        QTest::newRow("- is not a picture")
            << QStringList{"-o", "x.png", "a.jpg", "-"} << 1 << "" << notPicture("-") << ""
            << "" << none;
        QTest::newRow("a missing picture") << QStringList{"-o", "x.png", "a.jpg", "gone.jpg"} << 1 << ""
                                           << QString::fromUtf8("quiltora: 无法读取图片：gone.jpg") << ""
                                           << "" << none;
        QTest::newRow("a picture that does not decode")
            << QStringList{"-o", "x.png", "fake.jpg", "a.jpg"} << 1 << ""
            << QString::fromUtf8("quiltora: 无法读取图片：fake.jpg") << ""
            << "" << none;
        QTest::newRow("nothing on standard output when -o - fails")
            << QStringList{"-o", "-", "a.jpg", "gone.jpg"} << 1 << ""
            << QString::fromUtf8("quiltora: 无法读取图片：gone.jpg") << ""
            << "" << none;

        QTest::newRow("batch: plain pictures") << QStringList{"a.jpg", "b.png"} << 0 << ""
                                               << ""
                                               << "MergedIMG.jpg"
                                               << "jpeg" << ab;
        QTest::newRow("batch: picture named like an option first")
            << QStringList{"-x.jpg", "b.png"} << 0 << ""
            << ""
            << "MergedIMG.jpg"
            << "jpeg" << ab;
        QTest::newRow("batch: a first argument that passes the picture-name test")
            << QStringList{"--output=out.bmp", "a.jpg", "b.png"} << 1 << ""
            << QString::fromUtf8("Application Error: 无法读取图片：--output=out.bmp") << ""
            << "" << none;
        QTest::newRow("batch: an option later is skipped") << QStringList{"a.jpg", "--vertical", "b.png"} << 0
                                                           << "" << skipped("--vertical") << "MergedIMG.jpg"
                                                           << "jpeg" << ab;
        QTest::newRow("batch: skipped arguments are named")
            << QStringList{"notes.txt", "a.jpg", "x.gif", "b.png"} << 0 << ""
            << skipped("notes.txt") + skipped("x.gif") << "MergedIMG.jpg"
            << "jpeg" << ab;
        QTest::newRow("batch: nothing accepted")
            << QStringList{"notes.txt", "x.gif"} << 1 << ""
            << skipped("notes.txt") + skipped("x.gif") + "Application Error: "
            << ""
            << "" << none;

        QTest::newRow("window: no argument") << QStringList{} << 1 << "" << kNoDisplay << ""
                                             << "" << none;
        QTest::newRow("window: one picture") << QStringList{"a.jpg"} << 1 << "" << kNoDisplay << ""
                                             << "" << none;
        QTest::newRow("window: one picture named like an option")
            << QStringList{"-x.jpg"} << 1 << "" << kNoDisplay << ""
            << "" << none;
        QTest::newRow("window: one argument that is not a picture")
            << QStringList{"notes.txt"} << 1 << "" << skipped("notes.txt") + kNoDisplay << ""
            << "" << none;
        QTest::newRow("window: --open")
            << QStringList{"--open", "a.jpg", "b.png"} << 1 << "" << kNoDisplay << ""
            << "" << none;
        QTest::newRow("window: --open with an input that is not a picture goes on to the window")
            << QStringList{"--open", "a.jpg", "notes.txt"} << 1 << "" << notPicture("notes.txt") + kNoDisplay
            << ""
            << "" << none;
    }
    void contract() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QString, file);
        QFETCH(QString, format);
        QFETCH(QSize, size);
        const std::set<std::string> before = listing(in());
        const Run r = run(arguments);
        QCOMPARE(r.exitCode, exitCode);
        if (err.endsWith('\n') || err.isEmpty()) {
            QCOMPARE(r.err, err);
        } else {
            // A message that carries a system's text: its beginning, one line.
            QVERIFY2(r.err.startsWith(err), qPrintable(r.err));
            QVERIFY2(r.err.endsWith('\n') && r.err.count('\n') == err.count('\n') + 1, qPrintable(r.err));
        }
        if (out == "usage") {
            QCOMPARE(QString::fromUtf8(r.out), QString::fromStdString(app::usageText()));
            QVERIFY(r.out.startsWith("Usage: quiltora"));
        } else if (out == "version") {
            QCOMPARE(r.out, QByteArray("quiltora " QUILTORA_VERSION_TEXT "\n"));
        } else if (out.isEmpty()) {
            QCOMPARE(r.out, QByteArray());
        } else {
            const Picture picture = inspect(r.out);
            QCOMPARE(picture.format, out.toLatin1());
            QCOMPARE(picture.size, size);
        }
        std::set<std::string> expected = before;
        if (!file.isEmpty()) {
            expected.insert(file.toStdString());
            const Picture picture = inspect(QByteArray::fromStdString(fileBytes(in() / file.toStdString())));
            QCOMPARE(picture.format, format.toLatin1());
            QCOMPARE(picture.size, size);
        }
        // Nothing else is written: no stray file, no settings.
        QCOMPARE(listing(in()), expected);
        QVERIFY(!std::filesystem::exists(configFile()));
    }

    void unreachableDisplayIsReportedNotAborted() {
        // A display that is named but not there: Qt gives up inside its own
        // start-up, which must end in the same line.
        const Run r = run({"a.jpg"}, ":250");
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, kNoDisplay);
    }

    void optionsOverrideSavedSettingsAndLeaveThemUnchanged() {
        writeSettings(0, 10, 60);
        const std::string saved = fileBytes(configFile());
        // The layout from the command line, the gap from the settings.
        QCOMPARE(run({"--horizontal", "-o", "h.png", "a.jpg", "b.png"}).exitCode, 0);
        QCOMPARE(readPicture(in() / "h.png").size(), QSize(160, 50));
        // Nothing given: all from the settings.
        QCOMPARE(run({"-o", "v.png", "a.jpg", "b.png"}).exitCode, 0);
        QCOMPARE(readPicture(in() / "v.png").size(), QSize(100, 160));
        QCOMPARE(fileBytes(configFile()), saved);
    }

    void qualityOptionSetsTheEncoding() {
        writeSettings(1, 2, 100);
        writePicture(in() / "noisy.png", {Kind::Png, 300, 200, kRed});
        QCOMPARE(run({"--quality", "50", "-o", "q50.jpg", "noisy.png", "a.jpg"}).exitCode, 0);
        QCOMPARE(run({"-o", "q100.jpg", "noisy.png", "a.jpg"}).exitCode, 0);
        QVERIFY(std::filesystem::file_size(in() / "q50.jpg") < std::filesystem::file_size(in() / "q100.jpg"));
    }

    void failedMergeKeepsTheOldOutput() {
        std::ofstream(in() / "keep.png") << "earlier merge";
        const Run r = run({"-o", "keep.png", "a.jpg", "gone.jpg"});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(fileBytes(in() / "keep.png"), std::string("earlier merge"));
    }

    void standardOutputMatchesTheFileOutput() {
        const Run piped = run({"--format", "png", "-o", "-", "a.jpg", "b.png", "c.bmp"});
        QCOMPARE(run({"-o", "same.png", "a.jpg", "b.png", "c.bmp"}).exitCode, 0);
        QCOMPARE(piped.exitCode, 0);
        QCOMPARE(piped.out, QByteArray::fromStdString(fileBytes(in() / "same.png")));
    }

    void parse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<CommandLine::Action>("action");
        QTest::addColumn<QStringList>("pictures");
        using A = CommandLine::Action;
        QTest::newRow("nothing") << QStringList{} << A::Window << QStringList{};
        QTest::newRow("one picture opens it as a tile")
            << QStringList{"/p/a.JPG"} << A::Window << QStringList{"/p/a.JPG"};
        QTest::newRow("one picture named like an option")
            << QStringList{"-a.png"} << A::Window << QStringList{"-a.png"};
        QTest::newRow("one argument that is not a picture")
            << QStringList{"a.gif"} << A::Window << QStringList{};
        QTest::newRow("--open keeps the order") << QStringList{"--open", "c.bmp", "a.jpg", "b.png"}
                                                << A::Window << QStringList{"c.bmp", "a.jpg", "b.png"};
        QTest::newRow("--open after -- is a picture's name")
            << QStringList{"--", "a.jpg", "--open"} << A::Merge << QStringList{"a.jpg", "--open"};
        QTest::newRow("--open after a picture")
            << QStringList{"--gap", "1", "a.jpg", "--open"} << A::Usage << QStringList{};
        QTest::newRow("a flag with a value") << QStringList{"--vertical=x"} << A::Usage << QStringList{};
        QTest::newRow("two plain arguments")
            << QStringList{"a.txt", "b.jpg"} << A::Batch << QStringList{"a.txt", "b.jpg"};
        QTest::newRow("options mode")
            << QStringList{"--gap", "3", "a.jpg"} << A::Merge << QStringList{"a.jpg"};
        QTest::newRow("-- alone") << QStringList{"--"} << A::Usage << QStringList{};
    }
    void parse() {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Action, action);
        QFETCH(QStringList, pictures);
        std::vector<std::string> args;
        for (const QString& a : arguments) {
            args.push_back(a.toStdString());
        }
        const CommandLine c = app::parseCommandLine(args);
        QCOMPARE(c.action, action);
        QStringList got;
        for (const std::string& p : c.pictures) {
            got << QString::fromStdString(p);
        }
        QCOMPARE(got, pictures);
    }

    void progressLine_data() {
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("line");
        const QString empty(30, '-');
        const QString full(30, '#');
        QTest::newRow("start") << 0 << 8 << 0 << 400 << "quiltora: 0/8 pictures [" + empty + "]   0%";
        QTest::newRow("a third") << 3 << 8 << 100 << 300
                                 << "quiltora: 3/8 pictures [" + QString(10, '#') + QString(20, '-') +
                                        "]  33%";
        QTest::newRow("end") << 8 << 8 << 400 << 400 << "quiltora: 8/8 pictures [" + full + "] 100%";
        QTest::newRow("rows past the end")
            << 2 << 2 << 500 << 400 << "quiltora: 2/2 pictures [" + full + "] 100%";
    }
    void progressLine() {
        QFETCH(int, done);
        QFETCH(int, count);
        QFETCH(int, rows);
        QFETCH(int, total);
        QFETCH(QString, line);
        QCOMPARE(QString::fromStdString(app::ProgressLine::render(
                     at(std::size_t(done), std::size_t(count), std::uint64_t(rows), std::uint64_t(total)))),
                 line);
    }

    void progressShowsOnlyOnATerminalAfterTheDelay() {
        using namespace std::chrono;
        steady_clock::time_point now{};
        const auto clock = [&] { return now; };
        std::ostringstream terminal;
        std::ostringstream pipe;
        app::ProgressLine shown(terminal, true, milliseconds(500), clock);
        app::ProgressLine hidden(pipe, false, milliseconds(500), clock);
        now += milliseconds(100);
        shown.update(at(1, 4, 10, 40));
        hidden.update(at(1, 4, 10, 40));
        QCOMPARE(terminal.str(), std::string());
        now += milliseconds(500);
        shown.update(at(2, 4, 20, 40));
        hidden.update(at(2, 4, 20, 40));
        const std::string half = app::ProgressLine::render(at(2, 4, 20, 40));
        QCOMPARE(terminal.str(), "\r" + half);
        // The same line is not drawn twice.
        shown.update(at(2, 4, 20, 40));
        QCOMPARE(terminal.str(), "\r" + half);
        shown.finish();
        hidden.finish();
        QCOMPARE(terminal.str(), "\r" + half + "\r" + std::string(half.size(), ' ') + "\r");
        QCOMPARE(pipe.str(), std::string());
    }

    void quickMergeDrawsNothing() {
        using namespace std::chrono;
        steady_clock::time_point now{};
        std::ostringstream terminal;
        {
            app::ProgressLine line(terminal, true, milliseconds(500), [&] { return now; });
            line.update(at(1, 2, 5, 10));
            line.update(at(2, 2, 10, 10));
        }
        QCOMPARE(terminal.str(), std::string());
    }
};

QUILTORA_TEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
