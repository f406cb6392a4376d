// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fixtures.h"
#include "support/process.h"
#include "support/test_main.h"
#include "support/web_pictures.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace quiltora::testing;

namespace {

// What a correct reader does with a picture of the public conformance suites.
enum class Expect { Join, Refuse, Either };

struct Rule {
    const char* prefix; // of the path inside the corpus; the first match decides
    Expect expect;
    const char* why;
};

// clang-format off
constexpr Rule kRules[] = {
    {"pngsuite/x", Expect::Refuse, "deliberately corrupt"},
    {"pngsuite/", Expect::Join, "valid PNG of every colour type and depth"},
    {"libpng-testpngs/crashers/empty_ancillary_chunks.png", Expect::Join,
     "the picture is complete; libpng drops the empty ancillary chunks"},
    {"libpng-testpngs/crashers/badadler.png", Expect::Either,
     "every pixel row is there; libpng checks the zlib checksum only after the last row"},
    {"libpng-testpngs/crashers/", Expect::Refuse, "broken chunk lengths, CRCs or profiles"},
    {"libpng-testpngs/badpal/", Expect::Either, "indexes past a short palette: black, transparent or refused"},
    {"bmpsuite/g/", Expect::Join, "valid BMP"},
    // Faults in fields a decoder need not read, or values it can map safely.
    {"bmpsuite/b/badbitssize.bmp", Expect::Either, "wrong image-size field, pixel data complete"},
    {"bmpsuite/b/baddens", Expect::Either, "absurd density, which is not used"},
    {"bmpsuite/b/badfilesize.bmp", Expect::Either, "wrong file-size field, pixel data complete"},
    {"bmpsuite/b/pal8badindex.bmp", Expect::Either, "indexes past the palette"},
    {"bmpsuite/b/rgb16-880.bmp", Expect::Either, "unusual but decodable channel masks"},
    {"bmpsuite/b/", Expect::Refuse, "invalid header, truncated or overrunning run codes"},
    {"bmpsuite/", Expect::Either, "questionable or extreme: either is correct"},
    {"jpeg-libjpeg-turbo/monkey12.jpg", Expect::Either, "12-bit: libjpeg-turbo 3 decodes it, 2.1 refuses"},
    {"jpeg-libjpeg-turbo/", Expect::Join, "baseline, progressive and arithmetic-coded"},
    {"jpeg-decoder/lossless/", Expect::Either, "lossless JPEG: libjpeg-turbo 3 decodes it, 2.1 refuses"},
    {"jpeg-decoder/crashtest/empty.jpg", Expect::Refuse, "empty file"},
    {"jpeg-decoder/crashtest/missing-", Expect::Refuse, "no frame or no scan"},
    {"jpeg-decoder/crashtest/null_height.jpg", Expect::Refuse, "zero height"},
    {"jpeg-decoder/crashtest/invalid-dimensions.jpg", Expect::Refuse, "zero size"},
    {"jpeg-decoder/crashtest/max_size.jpg", Expect::Refuse, "over the size limits"},
    {"jpeg-decoder/crashtest/", Expect::Either, "found by fuzzing another decoder; libjpeg may recover"},
    {"jpeg-decoder/", Expect::Join, "valid JPEG, broken ICC chunks ignored"},
    {"webp-libwebp/", Expect::Join, "libwebp's sample pictures"},
    {"gif-giflib/", Expect::Join, "giflib's sample pictures: interlaced, transparent, several frames"},
    {"heif-libheif/colors-", Expect::Join, "valid HEIC, with and without alpha and thumbnails"},
    {"heif-libheif/example.", Expect::Join, "valid HEIC (a grid of tiles) and AVIF"},
    {"heif-libheif/", Expect::Either, "found by fuzzing libheif: refused, or decoded where libheif recovers"},
    {"tiff-libtiff/test_ifd_loop_", Expect::Refuse, "the image directories form a loop"},
    {"tiff-libtiff/test_float64_", Expect::Refuse, "64-bit floating-point samples"},
    {"tiff-libtiff/", Expect::Join, "valid TIFF: strips, tiles, every compression libtiff reads"},
};

// Pictures whose reference decode is no reference for this program.
constexpr Rule kNoReference[] = {
    {"libpng-testpngs/badpal/", Expect::Either, "decoders differ on indexes past the palette"},
    {"pngsuite/tbbn2c16.png", Expect::Join, "Qt ignores the transparent colour of 16-bit RGB"},
    {"pngsuite/tbgn2c16.png", Expect::Join, "Qt ignores the transparent colour of 16-bit RGB"},
};
// clang-format on

bool hasReference(const std::string& relative) {
    return std::none_of(std::begin(kNoReference), std::end(kNoReference),
                        [&](const Rule& r) { return relative.starts_with(r.prefix); });
}

const Rule& ruleFor(const std::string& relative) {
    for (const Rule& rule : kRules) {
        if (relative.starts_with(rule.prefix)) {
            return rule;
        }
    }
    static const Rule fallback{"", Expect::Either, "not classified"};
    return fallback;
}

std::string lowerExtension(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

bool isHeifName(const std::filesystem::path& p) {
    const std::string ext = lowerExtension(p);
    return ext == ".heic" || ext == ".heif" || ext == ".avif";
}

bool isPictureName(const std::filesystem::path& p) {
    const std::string ext = lowerExtension(p);
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".bmp" || ext == ".webp" ||
           ext == ".gif" || ext == ".tif" || ext == ".tiff" || isHeifName(p);
}

// Types the batch run skips: merged through the options mode instead.
bool needsOptionsMode(const std::filesystem::path& p) {
    const std::string ext = lowerExtension(p);
    return ext == ".webp" || ext == ".gif" || ext == ".tif" || ext == ".tiff";
}

// The conformance pictures live beside the project's checkout, not in it.
std::filesystem::path corpusFolder() {
    if (const char* env = std::getenv("QUILTORA_CORPUS"); env != nullptr && env[0] != '\0') {
        return env;
    }
    return std::filesystem::path(QUILTORA_SOURCE_DIR).parent_path() / "shared" / "corpus";
}

const QColor kGood(40, 160, 70);

// The most memory a merge of the good picture and one of libheif's files may
// take: the good picture's share is about 40 MiB.
constexpr long kMaxHeifPeakKiB = 256 * 1024;

struct Difference {
    double mean = 0;     // mean absolute difference per channel
    double farShare = 0; // share of pixels with a channel off by more than 64
};

// `actual` (a region of the output) against `reference` composed over white.
Difference compare(const QImage& actual, QImage reference) {
    reference = reference.convertToFormat(QImage::Format_ARGB32);
    Difference d;
    long long sum = 0, far = 0;
    for (int y = 0; y < reference.height(); ++y) {
        for (int x = 0; x < reference.width(); ++x) {
            const QRgb r = reference.pixel(x, y), a = actual.pixel(x, y);
            const int alpha = qAlpha(r);
            int worst = 0;
            const int want[3] = {qRed(r), qGreen(r), qBlue(r)};
            const int got[3] = {qRed(a), qGreen(a), qBlue(a)};
            for (int c = 0; c < 3; ++c) {
                const int expected = (want[c] * alpha + 255 * (255 - alpha) + 127) / 255;
                const int diff = std::abs(expected - got[c]);
                sum += diff;
                worst = std::max(worst, diff);
            }
            far += worst > 64 ? 1 : 0;
        }
    }
    const double pixels = double(reference.width()) * reference.height();
    d.mean = sum / (3 * pixels);
    d.farShare = far / pixels;
    return d;
}

} // namespace

// Every picture of the public conformance suites, each merged by the real
// program under a large good picture: nothing crashes or hangs; readable
// pictures join and match their reference decodes; broken ones are refused in
// one line that names them, leaving no file behind.
class TestCorpus : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::filesystem::path m_corpus;
    std::filesystem::path m_good;
    int m_joined = 0, m_refused = 0;
    double m_slowest = 0;
    std::string m_slowestName;
    long m_peak = 0;
    std::string m_peakName;

    std::filesystem::path root() const { return m_dir.path().toStdString(); }

private Q_SLOTS:
    void initTestCase() {
        m_corpus = corpusFolder();
        if (!std::filesystem::is_directory(m_corpus)) {
            QSKIP(qPrintable("conformance pictures not found at " +
                             QString::fromStdString(m_corpus.string()) + " (set QUILTORA_CORPUS); skipped"));
        }
        // One above the other, no gap, best quality: the corpus picture keeps
        // its own width (the good one is wider than any) and can be compared
        // pixel for pixel.
        writeSettingsFile(root() / "config", false, 0, 100);
        m_good = writePicture(root() / "good.jpg", {Kind::Jpeg, 2048, 2048, kGood});
    }

    void pictures_data() {
        QTest::addColumn<QString>("relative");
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_corpus)) {
            const auto relative = std::filesystem::relative(entry.path(), m_corpus).generic_string();
            if (entry.is_regular_file() && isPictureName(entry.path()) &&
                relative.find("/ref/") == std::string::npos) {
                files.push_back(relative);
            }
        }
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            QTest::newRow(f.c_str()) << QString::fromStdString(f);
        }
    }

    void pictures() {
        QFETCH(QString, relative);
        const std::string rel = relative.toStdString();
        std::filesystem::path file = m_corpus / rel;
        const Rule& rule = ruleFor(rel);
        // The batch run takes pictures by the names it knows; the content
        // decides their format, so a HEIF goes in under a ".jpg" name.
        if (isHeifName(file)) {
            const auto copy = root() / "heif-picture.jpg";
            std::filesystem::remove(copy);
            std::filesystem::copy_file(file, copy);
            file = copy;
        }
        const auto output = root() / "MergedIMG.jpg";
        std::filesystem::remove(output);

        ProcessOptions options = batchOptions(root() / "config");
        options.timeout = std::chrono::seconds(20);
        options.measureMemory = true;
        const bool optionsMode = needsOptionsMode(file);
        const std::vector<std::string> arguments =
            optionsMode
                ? std::vector<std::string>{"-o", output.native(), "--", m_good.native(), file.native()}
                : std::vector<std::string>{m_good.native(), file.native()};
        const ProcessResult r = runProcess(QUILTORA_EXE, arguments, options);
        QVERIFY(r.started);
        QVERIFY2(!r.timedOut, "the run did not end within 20 s");
        QVERIFY2(r.exited, qPrintable(QString("ended by signal %1: %2").arg(r.signal).arg(r.err.c_str())));
        QVERIFY2(r.exitCode == 0 || r.exitCode == 1, qPrintable(QString::number(r.exitCode)));
        QVERIFY(filesStartingWith(root(), ".MergedIMG.jpg").empty());
        if (r.seconds > m_slowest) {
            m_slowest = r.seconds;
            m_slowestName = rel;
        }
        if (r.peakKiB > m_peak) {
            m_peak = r.peakKiB;
            m_peakName = rel;
        }
#ifndef QUILTORA_SANITIZED
        // The HEIF files are all small (the largest picture 1280 x 854): a
        // crash file that made libheif allocate without bound shows here.
        if (rel.starts_with("heif-libheif/")) {
            QVERIFY2(r.peakKiB < kMaxHeifPeakKiB, qPrintable(QString("peak %1 KiB").arg(r.peakKiB)));
        }
#endif

        if (r.exitCode == 1) {
            ++m_refused;
            QVERIFY2(rule.expect != Expect::Join,
                     qPrintable(QString::fromStdString(r.err + "(" + rule.why + ")")));
            const std::string expected =
                (optionsMode ? "quiltora: 无法读取图片：" : "Application Error: 无法读取图片：") +
                file.string();
            QVERIFY2(r.err.starts_with(expected), r.err.c_str());
            QCOMPARE(std::count(r.err.begin(), r.err.end(), '\n'), 1);
            QVERIFY(!std::filesystem::exists(output));
            return;
        }
        ++m_joined;
        QVERIFY2(rule.expect != Expect::Refuse, qPrintable(QString("joined, but ") + rule.why));
        QCOMPARE(r.err, std::string());
        const QImage out = readPicture(output);
        QVERIFY(!out.isNull());
        // The good picture on top, scaled to the corpus picture's width.
        const int width = out.width();
        QVERIFY(width >= 1 && out.height() > width);
        QVERIFY(closeTo(out.pixel(width / 2, width / 2), kGood, 12));
        const QImage joined = out.copy(0, width, width, out.height() - width);

        // A reference decode beside the file, or Qt's own decode of a PNG.
        QImage reference;
        const auto refFile = file.parent_path() / "ref" / (file.stem().string() + ".png");
        if (std::filesystem::exists(refFile)) {
            reference = QImage(QString::fromStdString(refFile.string()));
        } else if (file.extension() == ".png" || file.extension() == ".gif") {
            // Qt's decode; of a GIF, its first frame.
            reference = QImage(QString::fromStdString(file.string()));
        } else if (file.extension() == ".webp") {
            reference = decodeWebp(fileBytes(file));
        }
        if (reference.isNull() || !hasReference(rel)) {
            return;
        }
        QCOMPARE(joined.size(), reference.size());
        const Difference d = compare(joined, reference);
        QVERIFY2(d.mean <= 6.0 && d.farShare <= 0.01,
                 qPrintable(QString("mean %1, far %2").arg(d.mean).arg(d.farShare)));
    }

    void cleanupTestCase() {
        if (m_joined + m_refused > 0) {
            qInfo("corpus: %d joined, %d refused; slowest %.2f s (%s); largest peak %ld KiB (%s)", m_joined,
                  m_refused, m_slowest, m_slowestName.c_str(), m_peak, m_peakName.c_str());
        }
    }
};

QUILTORA_TEST_GUILESS_MAIN(TestCorpus)
#include "test_corpus.moc"
