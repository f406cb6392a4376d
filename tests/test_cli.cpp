// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"
#include "imaging/messages.h"
#include "support/fixtures.h"
#include "support/test_main.h"
#include "support/web_pictures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <tiffio.h>
#include <webp/decode.h>

#include <fstream>
#include <set>
#include <sstream>

using namespace quiltora;
using namespace quiltora::testing;
using app::CommandLine;

namespace {

// Result of one program run. The exit code stays -1 unless the process ended normally, so a crash
// or a timeout matches no expected code. Standard output is kept as raw bytes because it may be a
// picture; standard error is always text.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QString err;
};

// Follows each message about a wrong command line, which ends with exit code 2. Failures while
// merging exit with 1 and do not carry this line.
const QString kHint = "Try 'quiltora --help' for more information.\n";
// The tests run without a display, so a command line that leads to the window ends in this line
// with exit code 1. That is how contract() tells that the window was chosen.
const QString kNoDisplay = "quiltora: no display to open the window on; to merge without a window: quiltora "
                           "PICTURE PICTURE... (see quiltora --help)\n";
// Used by the options mode and by --open, which read more types than the batch run does. The
// options mode fails on such a name; --open reports it and goes on.
QString notPicture(const QString& name) {
    return "quiltora: " + name +
           ": not a picture of a type quiltora reads (.jpg, .jpeg, .png, .bmp, .webp, .gif, .tif, .tiff, "
           ".heic, .heif, .avif)\n";
}
// The batch run's notice for a name it leaves out. The run continues, so this line alone does not
// mean a failing exit code.
QString skipped(const QString& name) {
    return "quiltora: skipped " + name + ": not a .jpg, .jpeg, .png or .bmp file\n";
}
// A type the options mode reads: the notice says how to include it.
QString skippedReadable(const QString& name) {
    return "quiltora: skipped " + name +
           ": the batch run takes only .jpg, .jpeg, .png and .bmp files; to include it, use the options "
           "mode: "
           "quiltora -- a.heic b.webp\n";
}

// Names only, without subfolders. A set makes two listings comparable whatever order the file
// system gives them in.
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

// Tells the format from the bytes and never from a file name, so a PNG written into out.jpg is
// seen as "png". Bytes that cannot be read give an empty or invalid result, which then fails the
// comparison in contract().
Picture inspect(QByteArray bytes) {
    // Qt has no WebP reader here: libwebp reads the size.
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") {
        // A WebP file starts with RIFF, four bytes of length and then WEBP, hence the look at
        // offset 8. RIFF alone would also match other kinds of file.
        int width = 0, height = 0;
        if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()),
                         &width, &height)) {
            return {};
        }
        return {"webp", QSize(width, height)};
    }
    // Qt has no TIFF reader here: libtiff tells the size.
    if (bytes.startsWith(QByteArray("II*\0", 4)) || bytes.startsWith(QByteArray("MM\0*", 4))) {
        // TIFFOpen takes a file name, so the bytes go through a temporary file. They must be
        // flushed before libtiff opens it, or it could find the file still short.
        QTemporaryFile file;
        // The format is already set and the size still invalid, so a file that libtiff cannot open
        // fails on its size.
        Picture picture{"tiff", QSize()};
        if (file.open() && file.write(bytes) == bytes.size() && file.flush()) {
            if (TIFF* tif = TIFFOpen(file.fileName().toLocal8Bit().constData(), "r")) {
                std::uint32_t width = 0, height = 0;
                TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
                TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
                picture.size = QSize(static_cast<int>(width), static_cast<int>(height));
                TIFFClose(tif);
            }
        }
        return picture;
    }
    // QBuffer needs a byte array it can point to for as long as the reader is used, which is why
    // the bytes are taken by value. The size is asked for without decoding the pixels.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return {reader.format(), reader.size()};
}

// Where the program finds the English texts in the build tree.
std::vector<std::filesystem::path> translationFolders() {
    return {(QCoreApplication::applicationDirPath() + "/../share/quiltora/translations").toStdString()};
}

// The usage text as the English translation gives it; this process itself
// has the Chinese one.
QString englishUsage() {
    // The translation is held by this local object. languageRule_data() calls usageText() outside
    // this function to get the Chinese text, so it depends on the translation ending here.
    const imaging::MessageTranslation english(translationFolders());
    // When the translation cannot be loaded, the text returned can never match the program's
    // output, so the comparison fails and names the cause.
    return english.loaded() ? QString::fromStdString(app::usageText()) : QString("(no English translation)");
}

// Shortens the progress tests: pictures done and in all, then rows done and in all.
app::Progress at(std::size_t done, std::size_t count, std::uint64_t rows, std::uint64_t total) {
    return {.picturesDone = done, .pictureCount = count, .rowsDone = rows, .rowsTotal = total};
}

} // namespace

// Lets the enum be stored in a QVariant, which the data column of parse_data() and its QFETCH
// need. The macro has to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(CommandLine::Action)

// The command line end to end: the real executable in a folder of pictures,
// with no display, its exit code, standard output and error, and the files
// it leaves; and the pieces it is made of.
class TestCli : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    std::filesystem::path root() const { return m_dir.path().toStdString(); }
    // Working folder of each run. The settings folder lies beside it, not inside, so it does not
    // appear in listing(in()).
    std::filesystem::path in() const { return root() / "in"; }
    std::filesystem::path configFile() const { return root() / "config" / "Kestrova" / "Tilemoor.reg"; }

    // Runs the program in the pictures' folder with no display. It speaks
    // English unless `locale` ("NAME=VALUE" pairs) says otherwise.
    Run run(const QStringList& arguments, const QString& display = QString(),
            const QStringList& locale = {"LANG=en_US.UTF-8"}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Whatever the machine sets for these would decide the program's language, so all four are
        // cleared before the test's own pairs go in. An empty list therefore means that nothing is
        // set at all.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            env.remove(name);
        }
        for (const QString& pair : locale) {
            // Splits at the first equals sign: LANG=en_US.UTF-8 gives LANG and en_US.UTF-8. Later
            // equals signs stay in the value.
            env.insert(pair.section('=', 0, 0), pair.section('=', 1));
        }
        // Keeps the run away from the user's own settings and makes it read the file that
        // writeSettings() leaves.
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((root() / "config").string()));
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        // A platform chosen here, such as offscreen, could let Qt start without a display, and the
        // program would then not end with the no-display line.
        env.remove("QT_QPA_PLATFORM");
        if (!display.isEmpty()) {
            env.insert("DISPLAY", display);
        }
        p.setProcessEnvironment(env);
        // Because of this the arguments can be bare names, the messages repeat them unchanged, and
        // a default output lands where contract() looks.
        p.setWorkingDirectory(QString::fromStdString(in().string()));
        p.start(QUILTORA_EXE, arguments);
        // A program that hangs is killed after a minute. The second wait lets the kill take
        // effect, so that the exit status read below is that of a process that has ended.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                QString::fromUtf8(p.readAllStandardError())};
    }

    // The layout is put behind seven zeros as one digit, so it must be a single digit; the tests
    // pass 0 or 1. Gap and quality are turned into eight hex digits: 10 becomes 0000000a, 100
    // becomes 00000064.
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
        // Must name every file that initTestCase() creates. One left out here would be deleted
        // before the first test, since init() calls this function. Files that a test creates for
        // itself are removed before the next one.
        const std::set<std::string> fixtures{"a.jpg",    "b.png",    "c.bmp",  "-x.jpg", "notes.txt",
                                             "fake.jpg", "wide.png", "d.webp", "e.gif",  "w.jpg"};
        for (const std::string& name : listing(in())) {
            if (fixtures.count(name) == 0) {
                std::filesystem::remove(in() / name);
            }
        }
    }

private Q_SLOTS:
    // Runs once, before the first init(). A new file added here has to be added to the list in
    // clearOutputs() as well.
    void initTestCase() {
        std::filesystem::create_directories(in());
        writePicture(in() / "a.jpg", {Kind::Jpeg, 100, 100, kRed});
        writePicture(in() / "b.png", {Kind::Png, 100, 50, kBlue});
        writePicture(in() / "c.bmp", {Kind::Bmp, 30, 60, kGreen});
        // A real picture whose name begins with a dash, to see when the program takes it as a name
        // and when as an option.
        std::filesystem::copy_file(in() / "a.jpg", in() / "-x.jpg");
        std::ofstream(in() / "notes.txt") << "notes";
        // The name passes as a picture and the content does not, so a merge fails only when it
        // tries to read the file.
        std::ofstream(in() / "fake.jpg") << "not a picture at all";
        // Two of it side by side pass the 65535 limit.
        writePicture(in() / "wide.png", {Kind::Png, 40000, 10, kGreen});
        // A lossy WebP 60 x 30, a GIF 20 x 10 and a WebP named .jpg 40 x 20.
        QImage green(60, 30, QImage::Format_RGBA8888);
        green.fill(kGreen);
        std::ofstream(in() / "d.webp", std::ios::binary) << encodeWebp(green);
        GifFrame frame;
        frame.width = 20;
        frame.height = 10;
        // One index for each of the 20 x 10 pixels, all pointing to the second palette colour,
        // which is red.
        frame.indices.assign(200, 1);
        std::ofstream(in() / "e.gif", std::ios::binary)
            << encodeGif(20, 10, {qRgb(0, 0, 0), kRed.rgb()}, {frame});
        // The name says JPEG and the content is WebP, so it can be merged only if the reader goes
        // by the content.
        std::ofstream(in() / "w.jpg", std::ios::binary) << encodeWebp(green.scaled(40, 20));
    }

    // Runs before each data row too, so each row starts with the fixtures alone and without saved
    // settings.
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
        // Stands in the rows that expect no picture; contract() does not look at the size there.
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
        // Help is given even after a valid option and before a picture, and nothing is merged.
        QTest::newRow("--help after other options")
            << QStringList{"--gap", "5", "--help", "a.jpg"} << 0 << "usage"
            << ""
            << ""
            << "" << none;
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "version"
                                   << ""
                                   << ""
                                   << "" << none;

        // The leading -- selects the options mode. The same two names without it would go to the
        // batch run.
        QTest::newRow("options mode without -o") << QStringList{"--", "a.jpg", "b.png"} << 0 << ""
                                                 << ""
                                                 << "MergedIMG.jpg"
                                                 << "jpeg" << ab;
        QTest::newRow("-o png by extension") << QStringList{"-o", "out.png", "a.jpg", "b.png"} << 0 << ""
                                             << ""
                                             << "out.png"
                                             << "png" << ab;
        // The gap given equals the default, so the size stays 152 x 50. The row is about the two
        // forms with an equals sign.
        QTest::newRow("--output=FILE bmp by extension")
            << QStringList{"--gap=2", "--output=out.bmp", "a.jpg", "b.png"} << 0 << ""
            << ""
            << "out.bmp"
            << "bmp" << ab;
        QTest::newRow("-o .JPEG is jpeg") << QStringList{"-o", "out.JPEG", "a.jpg", "b.png"} << 0 << ""
                                          << ""
                                          << "out.JPEG"
                                          << "jpeg" << ab;
        // An extension the program does not know falls back to BMP under the name given, unlike
        // .heic and .GIF, which are refused further down.
        QTest::newRow("--output FILE, unknown extension is bmp")
            << QStringList{"--output", "out.tga", "a.jpg", "b.png"} << 0 << ""
            << ""
            << "out.tga"
            << "bmp" << ab;
        QTest::newRow("-o .TIF is tiff") << QStringList{"-o", "out.TIF", "a.jpg", "b.png"} << 0 << ""
                                         << ""
                                         << "out.TIF"
                                         << "tiff" << ab;
        QTest::newRow("-o .tiff is tiff") << QStringList{"-o", "out.tiff", "a.jpg", "b.png"} << 0 << ""
                                          << ""
                                          << "out.tiff"
                                          << "tiff" << ab;
        QTest::newRow("--format tiff names the default file .tif")
            << QStringList{"--format=tiff", "a.jpg", "b.png"} << 0 << ""
            << ""
            << "MergedIMG.tif"
            << "tiff" << ab;
        // The option wins and the name is left alone, so out.jpg holds a PNG. inspect() goes by
        // the content and can therefore see it.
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
        // Both pictures are already 100 wide, so nothing is scaled: 100 + 10 + 50 = 160 high.
        QTest::newRow("--vertical --gap 10")
            << QStringList{"--vertical", "--gap", "10", "-o", "v.png", "a.jpg", "b.png"} << 0 << ""
            << ""
            << "v.png"
            << "png" << QSize(100, 160);
        // Without a gap the width is 50 + 100 = 150. Options are still recognised after the
        // pictures.
        QTest::newRow("--gap 0, options after the pictures")
            << QStringList{"--horizontal", "a.jpg", "b.png", "--gap=0", "-o", "g.png"} << 0 << ""
            << ""
            << "g.png"
            << "png" << QSize(150, 50);
        // The highest gap and the lowest quality allowed; 101 and 49 are refused below. The width
        // is 50 + 100 + 100 = 250.
        QTest::newRow("--gap 100 and --quality 50 are in range")
            << QStringList{"--gap", "100", "--quality", "50", "-o", "q.jpg", "a.jpg", "b.png"} << 0 << ""
            << ""
            << "q.jpg"
            << "jpeg" << QSize(250, 50);
        // After -- the dash no longer marks an option. Both pictures are 100 x 100, so the result
        // is 200 x 100.
        QTest::newRow("-- lets a picture begin with -")
            << QStringList{"--gap", "0", "--", "-x.jpg", "a.jpg"} << 0 << ""
            << ""
            << "MergedIMG.jpg"
            << "jpeg" << QSize(200, 100);
        // a 100x100, d 60x30, e 20x10 and w (a WebP named .jpg) 40x20, all at
        // height 10 with no gap: 10 + 20 + 20 + 20.
        QTest::newRow("a mixed merge: JPEG, WebP, GIF and a WebP named .jpg")
            << QStringList{"--gap", "0", "-o", "mixed.png", "a.jpg", "d.webp", "e.gif", "w.jpg"} << 0 << ""
            << ""
            << "mixed.png"
            << "png" << QSize(70, 10);
        // d.webp is the lower one with a height of 30, so a.jpg shrinks to 30 x 30: 30 + 2 + 60 =
        // 92.
        QTest::newRow("-o .webp is WebP") << QStringList{"-o", "out.webp", "a.jpg", "d.webp"} << 0 << ""
                                          << ""
                                          << "out.webp"
                                          << "webp" << QSize(92, 30);
        QTest::newRow("--format webp names the default file after it")
            << QStringList{"--format", "webp", "a.jpg", "b.png"} << 0 << ""
            << ""
            << "MergedIMG.webp"
            << "webp" << ab;
        // The command line itself is well formed, so the exit code is 1 and no hint follows. The
        // message repeats the extension as it was typed, as the .GIF row shows.
        QTest::newRow("-o .heic is refused, naming the types written")
            << QStringList{"-o", "out.heic", "a.jpg", "b.png"} << 1 << ""
            << "quiltora: Cannot save as a .heic file: Quiltora writes JPEG, PNG, BMP, WebP and TIFF "
               "pictures\n"
            << ""
            << "" << none;
        QTest::newRow("-o .GIF is refused") << QStringList{"-o", "out.GIF", "a.jpg", "b.png"} << 1 << ""
                                            << "quiltora: Cannot save as a .GIF file: Quiltora writes JPEG, "
                                               "PNG, BMP, WebP and TIFF pictures\n"
                                            << ""
                                            << "" << none;
        QTest::newRow("batch: a WebP and a GIF are skipped, saying how to include them")
            << QStringList{"a.jpg", "d.webp", "b.png", "e.gif"} << 0 << ""
            << skippedReadable("d.webp") + skippedReadable("e.gif") << "MergedIMG.jpg"
            << "jpeg" << ab;
        // The batch run accepts it by its name and then reads it by its content. At height 20 the
        // width is 20 + 2 + 40 = 62.
        QTest::newRow("batch: a WebP named .jpg joins") << QStringList{"a.jpg", "w.jpg"} << 0 << ""
                                                        << ""
                                                        << "MergedIMG.jpg"
                                                        << "jpeg" << QSize(62, 20);
        // A single argument leads to the window, not to a merge, so without a display the run ends
        // there.
        QTest::newRow("window: one WebP") << QStringList{"d.webp"} << 1 << "" << kNoDisplay << ""
                                          << "" << none;
        QTest::newRow("window: --open takes a WebP and a GIF")
            << QStringList{"--open", "a.jpg", "d.webp", "e.gif"} << 1 << "" << kNoDisplay << ""
            << "" << none;
        // No file is expected here, so the size column applies to the picture on standard output.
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
        QTest::newRow("-o - with --format tiff")
            << QStringList{"--format", "tiff", "-o", "-", "a.jpg", "b.png"} << 0 << "tiff"
            << ""
            << ""
            << "" << ab;

        // An option as the first argument selects the options mode, where an unknown one is an
        // error and not a skipped name.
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
        // The equals form lets the value begin with a dash; the message must quote it whole.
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
        // GIF is a type the program reads but does not write, so it is no value for --format.
        QTest::newRow("--format unknown")
            << QStringList{"--format", "gif", "a.jpg"} << 2 << ""
            << "quiltora: --format must be jpeg, png, bmp, webp or tiff, not 'gif'\n" + kHint << ""
            << "" << none;
        // The first argument is a picture, so this is a batch run and -o is only a name to skip.
        // In the next row --gap comes first, which makes the same trailing -o an option that lacks
        // its value.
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

        // Where the batch run would skip the text file and merge the rest, the options mode stops
        // and writes nothing.
        QTest::newRow("an input that is not a picture")
            << QStringList{"--gap", "0", "a.jpg", "notes.txt", "b.png"} << 1 << "" << notPicture("notes.txt")
            << ""
            << "" << none;
        // A dash means standard output after -o only; as an input it is taken as a name like any
        // other.
        QTest::newRow("- is not a picture")
            << QStringList{"-o", "x.png", "a.jpg", "-"} << 1 << "" << notPicture("-") << ""
            << "" << none;
        // The expected text has no line end, which tells contract() to check only the beginning,
        // as the system's reason follows it.
        QTest::newRow("a missing picture") << QStringList{"-o", "x.png", "a.jpg", "gone.jpg"} << 1 << ""
                                           << QString("quiltora: Cannot read the picture gone.jpg") << ""
                                           << "" << none;
        QTest::newRow("a picture that does not decode")
            << QStringList{"-o", "x.png", "fake.jpg", "a.jpg"} << 1 << ""
            << QString("quiltora: Cannot read the picture fake.jpg") << ""
            << "" << none;
        // A caller that pipes the output must not receive part of a picture, so standard output
        // has to stay empty.
        QTest::newRow("nothing on standard output when -o - fails")
            << QStringList{"-o", "-", "a.jpg", "gone.jpg"} << 1 << ""
            << QString("quiltora: Cannot read the picture gone.jpg") << ""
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
        // The text ends in .bmp, so as a first argument it counts as a picture's name and starts a
        // batch run. No such file exists, and the run fails on reading it.
        QTest::newRow("batch: a first argument that passes the picture-name test")
            << QStringList{"--output=out.bmp", "a.jpg", "b.png"} << 1 << ""
            << QString("Application Error: Cannot read the picture --output=out.bmp") << ""
            << "" << none;
        QTest::newRow("batch: an option later is skipped") << QStringList{"a.jpg", "--vertical", "b.png"} << 0
                                                           << "" << skipped("--vertical") << "MergedIMG.jpg"
                                                           << "jpeg" << ab;
        // There is no x.gif in the folder: names are judged by their extension alone, before any
        // file is opened.
        QTest::newRow("batch: skipped arguments are named")
            << QStringList{"notes.txt", "a.jpg", "x.gif", "b.png"} << 0 << ""
            << skipped("notes.txt") + skippedReadable("x.gif") << "MergedIMG.jpg"
            << "jpeg" << ab;
        // Two notices and the beginning of a third line. contract() then expects exactly three
        // line ends.
        QTest::newRow("batch: nothing accepted")
            << QStringList{"notes.txt", "x.gif"} << 1 << ""
            << skipped("notes.txt") + skippedReadable("x.gif") + "Application Error: "
            << ""
            << "" << none;

        QTest::newRow("window: no argument") << QStringList{} << 1 << "" << kNoDisplay << ""
                                             << "" << none;
        QTest::newRow("window: one picture") << QStringList{"a.jpg"} << 1 << "" << kNoDisplay << ""
                                             << "" << none;
        QTest::newRow("window: one picture named like an option")
            << QStringList{"-x.jpg"} << 1 << "" << kNoDisplay << ""
            << "" << none;
        // The name is reported and dropped, and the program still goes on to the window, as it
        // would without arguments.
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
        // Taken before the run, so that afterwards the folder can be compared with exactly this
        // set plus the one expected file.
        const std::set<std::string> before = listing(in());
        const Run r = run(arguments);
        QCOMPARE(r.exitCode, exitCode);
        // An expected text that ends with a line end, or is empty, must match in full. Any other
        // is only a beginning, because the rest comes from the system.
        if (err.endsWith('\n') || err.isEmpty()) {
            QCOMPARE(r.err, err);
        } else {
            // A message that carries a system's text: its beginning, one line.
            QVERIFY2(r.err.startsWith(err), qPrintable(r.err));
            // One line end more than the expected beginning has, and at the very end: the error
            // may not run over several lines.
            QVERIFY2(r.err.endsWith('\n') && r.err.count('\n') == err.count('\n') + 1, qPrintable(r.err));
        }
        if (out == "usage") {
            QCOMPARE(QString::fromUtf8(r.out), englishUsage());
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
        // When no file is expected the set stays as it was, so a failed run that leaves a partial
        // or temporary file is caught as well.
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

    // The window's language rule on the command line, through the real
    // program: each locale against each kind of message (--help, a wrong
    // command line, the options mode's and the batch run's reports, the
    // engine's texts). Chinese for zh, C, POSIX or nothing set; English for
    // any other language; LANGUAGE, LC_ALL, LC_MESSAGES, LANG as Qt reads
    // them. Texts the system gives pass unchanged in both.
    void languageRule_data() {
        QTest::addColumn<QStringList>("locale");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("onStandardOutput");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("inEnglish");
        QTest::addColumn<bool>("whole"); // else a beginning and one line

        // The expected language is written out by hand for each environment, so the table does not
        // repeat the program's own rule.
        struct Locale {
            const char* name;
            QStringList environment;
            bool english;
        };
        // The later entries set two variables that disagree, to show which one wins. In a LANGUAGE
        // list the first entry decides, so zh_CN:en gives Chinese although English is in the list.
        const Locale locales[] = {
            {"LANG=en_US.UTF-8", {"LANG=en_US.UTF-8"}, true},
            {"LANG=de_DE.UTF-8", {"LANG=de_DE.UTF-8"}, true},
            {"LANG=zh_CN.UTF-8", {"LANG=zh_CN.UTF-8"}, false},
            {"LANG=zh_TW.UTF-8", {"LANG=zh_TW.UTF-8"}, false},
            {"LANG=C", {"LANG=C"}, false},
            {"LANG=C.UTF-8", {"LANG=C.UTF-8"}, false},
            {"LANG=POSIX", {"LANG=POSIX"}, false},
            {"nothing set", {}, false},
            {"LC_ALL=en_US.UTF-8 over LANG=zh_CN.UTF-8", {"LANG=zh_CN.UTF-8", "LC_ALL=en_US.UTF-8"}, true},
            {"LC_ALL=C over LANG=en_US.UTF-8", {"LANG=en_US.UTF-8", "LC_ALL=C"}, false},
            {"LC_MESSAGES=fr_FR.UTF-8 over LANG=zh_CN.UTF-8",
             {"LANG=zh_CN.UTF-8", "LC_MESSAGES=fr_FR.UTF-8"},
             true},
            {"LANGUAGE=en_US over LANG=zh_CN.UTF-8", {"LANG=zh_CN.UTF-8", "LANGUAGE=en_US"}, true},
            {"LANGUAGE=zh_CN:en over LANG=en_US.UTF-8", {"LANG=en_US.UTF-8", "LANGUAGE=zh_CN:en"}, false},
        };
        // One command line with its result in both languages. When whole is false the texts are
        // only beginnings, because the system's reason follows.
        struct Message {
            const char* name;
            QStringList arguments;
            int exitCode;
            bool onStandardOutput;
            QString chinese;
            QString english;
            bool whole;
        };
        const QString chineseHint = QString::fromUtf8("详细信息请运行 'quiltora --help'。\n");
        // The first entry takes its Chinese text straight from usageText() in this process and its
        // English one through englishUsage(). Apart from --help, each message goes to standard
        // error.
        const Message messages[] = {
            {"--help", {"--help"}, 0, true, QString::fromStdString(app::usageText()), englishUsage(), true},
            {"a value out of range",
             {"--gap", "101", "a.jpg"},
             2,
             false,
             QString::fromUtf8("quiltora: --gap 必须是 0 到 100 的整数，不能是 '101'\n") + chineseHint,
             "quiltora: --gap must be a whole number from 0 to 100, not '101'\n" + kHint,
             true},
            {"an unknown option",
             {"--frobnicate", "a.jpg"},
             2,
             false,
             QString::fromUtf8("quiltora: 未知选项 '--frobnicate'\n") + chineseHint,
             "quiltora: unknown option '--frobnicate'\n" + kHint,
             true},
            {"options mode: not a picture",
             {"-o", "x.png", "a.jpg", "notes.txt"},
             1,
             false,
             QString::fromUtf8(
                 "quiltora: notes.txt：不是 quiltora 能读取的图片类型（.jpg, .jpeg, .png, .bmp, .webp, "
                 ".gif, .tif, .tiff, .heic, .heif, .avif）\n"),
             notPicture("notes.txt"),
             true},
            {"options mode: a picture that cannot be read",
             {"-o", "x.png", "a.jpg", "gone.jpg"},
             1,
             false,
             QString::fromUtf8("quiltora: 无法读取图片：gone.jpg"),
             "quiltora: Cannot read the picture gone.jpg",
             false},
            {"batch: a skipped argument",
             {"notes.txt", "a.jpg", "b.png"},
             0,
             false,
             QString::fromUtf8("quiltora: 已跳过 notes.txt：不是 .jpg、.jpeg、.png 或 .bmp 文件\n"),
             skipped("notes.txt"),
             true},
            {"batch: a picture that cannot be read",
             {"a.jpg", "gone.jpg"},
             1,
             false,
             QString::fromUtf8("Application Error: 无法读取图片：gone.jpg"),
             "Application Error: Cannot read the picture gone.jpg",
             false},
            {"batch: over the size limit",
             {"wide.png", "wide.png"},
             1,
             false,
             QString::fromUtf8("Application Error: 图片大小超出最大限制！\n"),
             "Application Error: The picture size exceeds the maximum limit!\n",
             true},
        };
        // Crosses 13 locales with 8 messages into 104 rows, and each row starts the real program
        // once. An entry added to either table multiplies the runs.
        for (const Locale& locale : locales) {
            for (const Message& m : messages) {
                QTest::addRow("%s, %s", locale.name, m.name)
                    << locale.environment << locale.english << m.arguments << m.exitCode << m.onStandardOutput
                    << m.chinese << m.english << m.whole;
            }
        }
    }
    void languageRule() {
        QFETCH(QStringList, locale);
        QFETCH(bool, english);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(bool, onStandardOutput);
        QFETCH(QString, chinese);
        QFETCH(QString, inEnglish);
        QFETCH(bool, whole);
        // The empty display is passed only to reach the locale parameter.
        const Run r = run(arguments, QString(), locale);
        QCOMPARE(r.exitCode, exitCode);
        const QString text = onStandardOutput ? QString::fromUtf8(r.out) : r.err;
        const QString expected = english ? inEnglish : chinese;
        if (whole) {
            QCOMPARE(text, expected);
        } else {
            QVERIFY2(text.startsWith(expected), qPrintable(text));
            // A message with the system's reason in it must still be a single line, in either
            // language.
            QCOMPARE(text.count('\n'), 1);
        }
    }

    // The system's own text inside a message stays as the system gives it,
    // in either language.
    void systemTextsPassUnchanged_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("beginning");
        QTest::newRow("Chinese") << "zh_CN.UTF-8" << QString::fromUtf8("quiltora: 无法读取图片：gone.jpg");
        QTest::newRow("English") << "en_US.UTF-8"
                                 << "quiltora: Cannot read the picture gone.jpg";
    }
    // Only the beginning changes with the language. Both rows look for the same English reason,
    // including the one run under a Chinese locale.
    void systemTextsPassUnchanged() {
        QFETCH(QString, lang);
        QFETCH(QString, beginning);
        const Run r = run({"-o", "x.png", "a.jpg", "gone.jpg"}, QString(), {"LANG=" + lang});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith(beginning), qPrintable(r.err));
        // The program never sets the C library's locale: strerror's own text.
        QVERIFY2(r.err.contains("No such file or directory"), qPrintable(r.err));
    }

    void unreachableDisplayIsReportedNotAborted() {
        // A display that is named but not there: Qt gives up inside its own
        // start-up, which must end in the same line.
        const Run r = run({"a.jpg"}, ":250");
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, kNoDisplay);
    }

    void optionsOverrideSavedSettingsAndLeaveThemUnchanged() {
        // Vertical with a gap of 10, both different from the defaults, so the sizes below show
        // which value came from where.
        writeSettings(0, 10, 60);
        const std::string saved = fileBytes(configFile());
        // The layout from the command line, the gap from the settings.
        QCOMPARE(run({"--horizontal", "-o", "h.png", "a.jpg", "b.png"}).exitCode, 0);
        // Horizontal with the saved gap: 50 + 10 + 100 = 160. With the default gap it would be
        // 152.
        QCOMPARE(readPicture(in() / "h.png").size(), QSize(160, 50));
        // Nothing given: all from the settings.
        QCOMPARE(run({"-o", "v.png", "a.jpg", "b.png"}).exitCode, 0);
        QCOMPARE(readPicture(in() / "v.png").size(), QSize(100, 160));
        QCOMPARE(fileBytes(configFile()), saved);
    }

    void qualityOptionSetsTheEncoding() {
        // The saved quality is 100, so the run without the option shows that value and the other
        // one shows the override. Both merge the same pictures, which leaves the quality as the
        // only cause of a difference in file size.
        writeSettings(1, 2, 100);
        // Not in the list of fixtures, so clearOutputs() removes it before the next test.
        writePicture(in() / "noisy.png", {Kind::Png, 300, 200, kRed});
        QCOMPARE(run({"--quality", "50", "-o", "q50.jpg", "noisy.png", "a.jpg"}).exitCode, 0);
        QCOMPARE(run({"-o", "q100.jpg", "noisy.png", "a.jpg"}).exitCode, 0);
        QVERIFY(std::filesystem::file_size(in() / "q50.jpg") < std::filesystem::file_size(in() / "q100.jpg"));
    }

    void failedMergeKeepsTheOldOutput() {
        // Text in place of a picture: any write to the file before the merge fails would change
        // these bytes.
        std::ofstream(in() / "keep.png") << "earlier merge";
        const Run r = run({"-o", "keep.png", "a.jpg", "gone.jpg"});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(fileBytes(in() / "keep.png"), std::string("earlier merge"));
    }

    void standardOutputMatchesTheFileOutput() {
        // Both runs use the same pictures and the default settings, so the bytes must be equal,
        // not just the pixels. An extra byte on standard output would show here.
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
        // The window opens, but the name is not passed on to it: the list of pictures is empty.
        QTest::newRow("one argument that is not a picture")
            << QStringList{"a.txt"} << A::Window << QStringList{};
        QTest::newRow("one GIF opens it as a tile")
            << QStringList{"a.gif"} << A::Window << QStringList{"a.gif"};
        QTest::newRow("one WebP opens it as a tile")
            << QStringList{"/p/x.WEBP"} << A::Window << QStringList{"/p/x.WEBP"};
        QTest::newRow("--open keeps the order") << QStringList{"--open", "c.bmp", "a.jpg", "b.png"}
                                                << A::Window << QStringList{"c.bmp", "a.jpg", "b.png"};
        // Everything after -- is a name, even the text of a known option, so this is a merge of
        // two names and not a window.
        QTest::newRow("--open after -- is a picture's name")
            << QStringList{"--", "a.jpg", "--open"} << A::Merge << QStringList{"a.jpg", "--open"};
        // --open is accepted as the first argument only; later in the options mode it is a wrong
        // command line, and no pictures are returned.
        QTest::newRow("--open after a picture")
            << QStringList{"--gap", "1", "a.jpg", "--open"} << A::Usage << QStringList{};
        QTest::newRow("a flag with a value") << QStringList{"--vertical=x"} << A::Usage << QStringList{};
        // The parser hands on both names unfiltered. Skipping a.txt is left to the batch run,
        // which has to report it and may need it to find the output folder.
        QTest::newRow("two plain arguments")
            << QStringList{"a.txt", "b.jpg"} << A::Batch << QStringList{"a.txt", "b.jpg"};
        QTest::newRow("options mode")
            << QStringList{"--gap", "3", "a.jpg"} << A::Merge << QStringList{"a.jpg"};
        // The marker selects the options mode but brings no picture, which is an error there.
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
        // The bar is 30 cells wide.
        const QString empty(30, '-');
        const QString full(30, '#');
        QTest::newRow("start") << 0 << 8 << 0 << 400
                               << QString::fromUtf8("quiltora: 0/8 张图片 [") + empty + "]   0%";
        // 100 of 300 rows fill 10 of the 30 cells and give 33 per cent. The bar follows the rows,
        // not the pictures, of which 3 of 8 are done. The number is padded to three places, so the
        // line keeps its length.
        QTest::newRow("a third") << 3 << 8 << 100 << 300
                                 << QString::fromUtf8("quiltora: 3/8 张图片 [") + QString(10, '#') +
                                        QString(20, '-') + "]  33%";
        QTest::newRow("end") << 8 << 8 << 400 << 400
                             << QString::fromUtf8("quiltora: 8/8 张图片 [") + full + "] 100%";
        // More rows than the total must not lengthen the bar or pass 100 per cent.
        QTest::newRow("rows past the end")
            << 2 << 2 << 500 << 400 << QString::fromUtf8("quiltora: 2/2 张图片 [") + full + "] 100%";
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
        // A clock moved by hand: the lambda reads this variable by reference, so the test sets the
        // time by adding to it and never waits.
        steady_clock::time_point now{};
        const auto clock = [&] { return now; };
        std::ostringstream terminal;
        std::ostringstream pipe;
        app::ProgressLine shown(terminal, true, milliseconds(500), clock);
        // Gets the same updates as the other line but is told that it is not on a terminal, so it
        // must stay silent even after the delay.
        app::ProgressLine hidden(pipe, false, milliseconds(500), clock);
        now += milliseconds(100);
        shown.update(at(1, 4, 10, 40));
        hidden.update(at(1, 4, 10, 40));
        QCOMPARE(terminal.str(), std::string());
        // The clock now stands at 600 ms, past the delay of 500; at the first update it stood at
        // 100.
        now += milliseconds(500);
        shown.update(at(2, 4, 20, 40));
        hidden.update(at(2, 4, 20, 40));
        const std::string half = app::ProgressLine::render(at(2, 4, 20, 40));
        // The carriage return goes back to the start of the line, so that each drawing covers the
        // one before. No line end is written.
        QCOMPARE(terminal.str(), "\r" + half);
        // The same line is not drawn twice.
        shown.update(at(2, 4, 20, 40));
        QCOMPARE(terminal.str(), "\r" + half);
        shown.finish();
        hidden.finish();
        // Finishing wipes the line: back to the start, spaces over it, and back again. The spaces
        // are counted in bytes, and as a Chinese character takes three bytes in UTF-8 they reach
        // past the visible text.
        QCOMPARE(terminal.str(), "\r" + half + "\r" + std::string(half.size(), ' ') + "\r");
        QCOMPARE(pipe.str(), std::string());
    }

    // The clock stands still, so even the last update comes before the delay is over. The line
    // goes out of scope without finish(), and its destruction may not write anything either.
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
