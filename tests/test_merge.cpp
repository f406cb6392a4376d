// SPDX-License-Identifier: GPL-3.0-or-later
#include "merge/merger.h"
#include "merge/strip_pipeline.h"
#include "support/fixtures.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace quiltora;
using namespace quiltora::testing;
using merge::Layout;

namespace {

// Merges small generated pictures through MergeToStream and MergeToFile and checks the result by
// decoding it, comparing bytes or reading the error text. Solid or patterned inputs are written to
// a temporary folder that the tests share, and expected pixels follow from the layout arithmetic.
// Tests that count leftover files use a folder of their own. Failure and cancel tests start from a
// filled copy or an existing file, so that clearing or preserving it can be seen. One test drives
// StripPipeline directly with synthetic rows. This tolerance covers the colour drift of JPEG input
// or output.
constexpr int kJpegTolerance = 12;

// Sets only layout, gap and quality; other fields of MergeSettings keep their defaults. Quality
// matters only to the tests that pass it.
merge::MergeSettings settingsOf(Layout layout, int gap, int quality = 80) {
    merge::MergeSettings s;
    s.layout = layout;
    s.gap = gap;
    s.quality = quality;
    return s;
}

// The mean per-channel difference of two pictures of one size (RGB), or
// 255 when their sizes differ.
double meanDifference(const QImage& a, const QImage& b) {
    // Two null images have equal sizes, so without the second test the division at the end would
    // be 0/0. The value 255 is far above the limit of 2 that callers allow, so a missing or
    // wrongly sized view fails there.
    if (a.size() != b.size() || a.isNull()) {
        return 255;
    }
    // Alpha is left out of the sum: two pictures that differ only in transparency can still come
    // out close.
    double total = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            total +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    // Starting with 3.0 keeps the whole product and the division in floating point. If one channel
    // is off by 3 in every pixel, the mean is 1.
    return total / (3.0 * a.width() * a.height());
}

// Rows of one colour.
class SolidRows final : public imaging::PictureRows {
public:
    // The 3 handed to the base must match the three bytes per pixel that read() fills.
    SolidRows(std::uint32_t width, std::uint32_t height, std::uint8_t value)
        : PictureRows(width, height, 3), m_value(value) {}
    // Keeps no row position, since every row is alike. Rows start `stride` bytes apart, and bytes
    // between the end of a row's pixels and the next row are left as they were.
    void read(std::uint32_t count, std::uint8_t* target, std::size_t stride) override {
        for (std::uint32_t y = 0; y < count; ++y) {
            // The width is widened to std::size_t before the multiplication, so the byte count is
            // not computed in 32 bits.
            std::memset(target + stride * y, m_value, std::size_t{width()} * 3);
        }
    }

private:
    std::uint8_t m_value;
};

// An opaque PNG in which neighbouring pixels differ in every channel, so that
// a flipped, shifted or swapped row or channel shows.
std::filesystem::path writePattern(const std::filesystem::path& path, QSize size, int seed) {
    // A format without an alpha channel, which makes the written PNG opaque.
    QImage image(size, QImage::Format_RGB888);
    for (int y = 0; y < size.height(); ++y) {
        // The row pointer is fetched anew for each y because QImage pads its rows to four bytes; a
        // 31-pixel row has 93 bytes of colour but takes 96.
        uchar* row = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            // The cast keeps the value modulo 256, so the ramp wraps: x = 40, y = 0, seed = 1
            // gives 281, stored as 25. Red steps by 7 per column and by 3 per row.
            row[3 * x] = static_cast<uchar>(x * 7 + y * 3 + seed);
            // Green depends on the row alone, in steps of 5, so an upside-down or displaced row
            // shows here whatever happens along x.
            row[3 * x + 1] = static_cast<uchar>(y * 5 + seed * 11);
            // The seed shifts the three channels by different amounts (1, 11 and 29 per step), so
            // two pictures with different seeds don't agree by mere displacement of one channel.
            row[3 * x + 2] = static_cast<uchar>((x ^ y) + seed * 29);
        }
    }
    // A failed save is reported as an empty path, which the caller checks before merging.
    if (!image.save(QString::fromStdString(path.string()), "PNG")) {
        return {};
    }
    return path;
}

// How many files and folders `folder` holds.
int entriesIn(const std::filesystem::path& folder) {
    int entries = 0;
    // The iterator does not descend: a folder counts as one entry, whatever it contains.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) {
        ++entries;
    }
    return entries;
}

// Returns the message of the exception `f` throws, or a null string when it throws none. A merge
// that wrongly succeeds therefore fails the caller's check on the text. Exceptions not derived
// from std::exception pass through.
QString errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// A pixel of the merged picture and the colour it must have, within
// `tolerance` per channel.
struct Probe {
    QPoint at;
    QColor colour;
    // Zero, the default, demands the exact colour.
    int tolerance = 0;
};

} // namespace

// Needed before the types are used as test columns, and placed outside the unnamed namespace
// because the macro specialises a Qt template. Declaring Probe also makes QList<Probe> usable as a
// column.
Q_DECLARE_METATYPE(Layout)
Q_DECLARE_METATYPE(Probe)

class TestMerge : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Only builds the path; it creates nothing. The folder lives as long as the test object, so
    // files from one test or row are still there for the next, and reusing a name means
    // overwriting.
    std::filesystem::path at(const char* name) const {
        return std::filesystem::path(m_dir.path().toStdString()) / name;
    }

    std::filesystem::path m_a, m_b; // A 100x100 red, B 100x50 blue

private Q_SLOTS:
    // Runs once before the other tests. A is a PNG, so its red can be expected exactly in lossless
    // output; B is a JPEG, so its blue needs kJpegTolerance even when the merge writes PNG or BMP.
    void initTestCase() {
        m_a = writePicture(at("a.png"), {Kind::Png, 100, 100, kRed});
        m_b = writePicture(at("b.jpg"), {Kind::Jpeg, 100, 50, kBlue});
    }

    // Placement, gap colour and canvas size for each output type and layout,
    // for one picture, the order reversed and one picture twice.
    void placement_data() {
        QTest::addColumn<QStringList>("pictures"); // "a": 100x100 red, "b": 100x50 blue
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<int>("gap");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<QList<Probe>>("probes");
        const QStringList ab{"a", "b"};
        // JPEG's chroma subsampling bleeds into a 2-pixel gap.
        const int jpegGap = 2 * kJpegTolerance;
        // At the common height 50, A shrinks to 50x50 in columns 0 to 49, the gap takes columns 50
        // and 51, and B fills 52 to 151. Both points lie well inside their picture, away from the
        // blurred edges.
        const QList<Probe> horizontal{{{25, 25}, kRed, kJpegTolerance}, {{100, 25}, kBlue, kJpegTolerance}};
        // Both pictures are 100 wide, so nothing is scaled: A has rows 0 to 99, the gap rows 100
        // and 101, B rows 102 to 151.
        const QList<Probe> vertical{{{50, 50}, kRed, kJpegTolerance}, {{50, 127}, kBlue, kJpegTolerance}};
        // Turns bare points into probes of one colour, so the same gap points can be expected
        // white or clear depending on the output type.
        const auto gapAt = [](const QList<QPoint>& points, const QColor& colour, int tolerance) {
            QList<Probe> probes;
            for (const QPoint& p : points) {
                probes.push_back({p, colour, tolerance});
            }
            return probes;
        };
        // One point in each of the two gap columns, so a gap that is one pixel too narrow or
        // displaced by one fails. The vertical points do the same for rows 100 and 101.
        const QList<QPoint> hGap{{50, 10}, {51, 40}};
        const QList<QPoint> vGap{{10, 100}, {90, 101}};
        QTest::newRow("horizontal JPEG") << ab << Layout::Horizontal << 2 << "image/jpeg" << QSize(152, 50)
                                         << horizontal + gapAt(hGap, kWhite, jpegGap);
        // PNG can hold transparency, so the gap must be fully clear, with no tolerance.
        QTest::newRow("horizontal PNG") << ab << Layout::Horizontal << 2 << "image/png" << QSize(152, 50)
                                        << horizontal + gapAt(hGap, kClear, 0);
        // BMP output gets a white gap, and since nothing is lost in encoding the white must be
        // exact.
        QTest::newRow("horizontal BMP") << ab << Layout::Horizontal << 2 << "image/bmp" << QSize(152, 50)
                                        << horizontal + gapAt(hGap, kWhite, 0);
        QTest::newRow("vertical JPEG") << ab << Layout::Vertical << 2 << "image/jpeg" << QSize(100, 152)
                                       << vertical + gapAt(vGap, kWhite, jpegGap);
        QTest::newRow("vertical PNG") << ab << Layout::Vertical << 2 << "image/png" << QSize(100, 152)
                                      << vertical + gapAt(vGap, kClear, 0);
        // The gap of 100 must not show up in the size when there is nothing to separate. The probe
        // is the last pixel of the 100x50 canvas.
        QTest::newRow("one picture keeps its size and has no gap")
            << QStringList{"b"} << Layout::Horizontal << 100 << "image/png" << QSize(100, 50)
            << QList<Probe>{{{99, 49}, kBlue, kJpegTolerance}};
        // B comes first, unscaled, in columns 0 to 99; the gap takes 100 and 101; A, shrunk to
        // 50x50, starts at 102. Point 101 is thus the last gap column.
        QTest::newRow("reversed order reverses placement")
            << QStringList{"b", "a"} << Layout::Horizontal << 2 << "image/png" << QSize(152, 50)
            << QList<Probe>{{{50, 25}, kBlue, kJpegTolerance}, {{101, 25}, kClear, 0}, {{130, 25}, kRed, 0}};
        // The first copy fills columns 0 to 99, the gap 100 to 103 and the second copy 104 to 203,
        // so column 150 is red only if the repeated path was not dropped.
        QTest::newRow("same picture twice is joined twice")
            << QStringList{"a", "a"} << Layout::Horizontal << 4 << "image/png" << QSize(204, 100)
            << QList<Probe>{{{150, 50}, kRed, 0}, {{101, 50}, kClear, 0}};
    }
    void placement() {
        QFETCH(QStringList, pictures);
        QFETCH(Layout, layout);
        QFETCH(int, gap);
        QFETCH(QString, mime);
        QFETCH(QSize, canvas);
        QFETCH(QList<Probe>, probes);
        merge::MergedCopy copy;
        std::vector<std::filesystem::path> list;
        for (const QString& name : pictures) {
            // Any name other than "a" stands for B.
            list.push_back(name == "a" ? m_a : m_b);
        }
        const auto outcome = merge::MergeToStream(list, settingsOf(layout, gap), mime.toStdString(), copy);
        // The plan's size and, below, the decoded picture's size are checked separately: an
        // encoder that wrote other dimensions than planned would pass the first check only.
        QCOMPARE(QSize(int(outcome.plan.canvasWidth()), int(outcome.plan.canvasHeight())), canvas);
        const QImage out = readPicture(copy);
        QCOMPARE(out.size(), canvas);
        for (const Probe& probe : probes) {
            // On failure the colour is printed as #AARRGGBB, so a clear pixel can be told from an
            // opaque one of the same colour.
            QVERIFY2(closeTo(out.pixel(probe.at), probe.colour, probe.tolerance),
                     qPrintable(QString("(%1, %2): %3")
                                    .arg(probe.at.x())
                                    .arg(probe.at.y())
                                    .arg(QColor::fromRgba(out.pixel(probe.at)).name(QColor::HexArgb))));
        }
    }

    void encodedBytesFollowTheType_data() {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QByteArray>("magic");
        // The start-of-image marker FF D8 and the FF that opens the next marker; the rows below
        // use the fixed opening bytes of PNG and BMP in the same way.
        QTest::newRow("jpeg") << "image/jpeg" << QByteArray("\xFF\xD8\xFF");
        QTest::newRow("png") << "image/png" << QByteArray("\x89PNG");
        QTest::newRow("bmp") << "image/bmp" << QByteArray("BM");
    }
    void encodedBytesFollowTheType() {
        QFETCH(QString, mime);
        QFETCH(QByteArray, magic);
        merge::MergedCopy copy;
        const std::vector<std::filesystem::path> list{m_b, m_a};
        merge::MergeToStream(list, settingsOf(Layout::Horizontal, 0), mime.toStdString(), copy);
        // Has to come first: the comparison reads magic.size() bytes straight from the copy, which
        // would run past the end of a shorter one.
        QVERIFY(copy.size() > std::size_t(magic.size()));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(copy.data()), magic.size()), magic);
    }

    // BMP output has the pixels of PNG output, gaps in white where PNG's are
    // clear, whatever the layout, gap, row padding or number of strips; the
    // file and the in-memory copy hold the same bytes.
    void bmpHasThePixelsOfPng_data() {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<int>("gap");
        QTest::addColumn<QList<QSize>>("sizes");
        // 31+3+17 = 51 pixels make 153 bytes, and BMP rows are padded to a multiple of four, here
        // 156.
        QTest::newRow("side by side, 51 wide: 3 bytes of row padding")
            << Layout::Horizontal << 3 << QList<QSize>{{31, 20}, {17, 20}};
        // 29 pixels make 87 bytes, padded to 88. The canvas is 15+2+22 = 39 rows high.
        QTest::newRow("one above the other, 29 wide: 1 byte of padding")
            << Layout::Vertical << 2 << QList<QSize>{{29, 15}, {29, 22}};
        // The second picture shrinks from 25x50 to 15x30, so the canvas is 55x30. Its 165 bytes
        // per row are padded to 168.
        QTest::newRow("side by side, one scaled, no gap")
            << Layout::Horizontal << 0 << QList<QSize>{{40, 30}, {25, 50}};
        // 300+5+250 = 555 rows of 303 bytes, padded to 304, with the gap lying inside the canvas
        // at rows 300 to 304.
        QTest::newRow("one above the other across three strips")
            << Layout::Vertical << 5 << QList<QSize>{{101, 300}, {101, 250}};
        // 2000+1+2001 = 4002 pixels make 12006 bytes, padded to 12008, so with the rows above this
        // covers one, two and three bytes of padding.
        QTest::newRow("side by side, 4002 x 1600: ten strips through a ring of eight")
            << Layout::Horizontal << 1 << QList<QSize>{{2000, 1600}, {2001, 1600}};
    }
    void bmpHasThePixelsOfPng() {
        QFETCH(Layout, layout);
        QFETCH(int, gap);
        QFETCH(QList<QSize>, sizes);
        std::vector<std::filesystem::path> list;
        for (int i = 0; i < sizes.size(); ++i) {
            // The size is the only thing that tells the names apart, so the pictures within one
            // row must differ in size; otherwise the second would overwrite the first and the list
            // would hold one picture twice. Later rows may reuse a name, as the file is written
            // again.
            const std::string name = "pattern-" + std::to_string(sizes[i].width()) + "x" +
                                     std::to_string(sizes[i].height()) + ".png";
            // The seed i + 1 gives each picture its own pattern, so swapped pictures do not match.
            list.push_back(writePattern(at(name.c_str()), sizes[i], i + 1));
            QVERIFY(!list.back().empty());
        }
        merge::MergedCopy bmp, png;
        // Both merges take the same list and settings, so they share one plan, and the scaling of
        // a picture cannot explain a difference between them.
        const auto outcome = merge::MergeToStream(list, settingsOf(layout, gap), "image/bmp", bmp);
        merge::MergeToStream(list, settingsOf(layout, gap), "image/png", png);
        const QImage fromBmp = readPicture(bmp);
        const QImage fromPng = readPicture(png);
        const QSize canvas(int(outcome.plan.canvasWidth()), int(outcome.plan.canvasHeight()));
        QCOMPARE(fromBmp.size(), canvas);
        QCOMPARE(fromPng.size(), canvas);
        int worst = 0;
        QPoint where;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                const QRgb b = fromBmp.pixel(x, y);
                const QRgb p = fromPng.pixel(x, y);
                // Only fully clear pixels are replaced by white. The inputs are opaque, so the gap
                // is where clear pixels are expected and the pictures' pixels are compared as they
                // are.
                const QRgb expected = qAlpha(p) == 0 ? qRgb(255, 255, 255) : p;
                const int d =
                    std::max({std::abs(qRed(b) - qRed(expected)), std::abs(qGreen(b) - qGreen(expected)),
                              std::abs(qBlue(b) - qBlue(expected))});
                // Strictly greater, so the position kept is the first one, in reading order, that
                // reaches the worst difference. One check after the loop takes the place of one
                // for each of up to 6.4 million pixels.
                if (d > worst) {
                    worst = d;
                    where = QPoint(x, y);
                }
            }
        }
        QVERIFY2(worst == 0,
                 qPrintable(QString("differs by %1 at %2,%3").arg(worst).arg(where.x()).arg(where.y())));

        // The name is the same for every data row, so from the second row on this merge also
        // replaces an existing file.
        const auto target = at("pattern-out.bmp");
        merge::MergeToFile(list, settingsOf(layout, gap), "image/bmp", target);
        QVERIFY(fileBytes(target) == std::string(bmp.begin(), bmp.end()));
    }

    // Print filters refuse a JPEG without a JFIF or Exif header; the input's
    // orientation is applied to the pixels (that it does not travel into
    // the merged file is checked with libvips in test_merge_linux).
    void jpegOutputHasAnApplicationHeader() {
        // The last argument is the Exif orientation. Value 8 means a quarter turn, so the picture
        // stored as 40x20 must come out as 20x40.
        const auto rotated = writeTwoTone(at("rot8.jpg"), Kind::Jpeg, 40, 20, kRed, kBlue, false, 8);
        merge::MergedCopy copy;
        const std::vector<std::filesystem::path> list{rotated};
        merge::MergeToStream(list, settingsOf(Layout::Horizontal, 0), "image/jpeg", copy);
        // Guards the reads of bytes 2 and 3 below.
        QVERIFY(copy.size() > 4);
        // Bytes 0 and 1 are the start marker. The next marker opens with FF, and its second byte
        // is E0 for APP0, where JFIF sits, or E1 for APP1, where Exif sits.
        QCOMPARE(copy[2], std::uint8_t(0xFF));
        QVERIFY(copy[3] == 0xE0 || copy[3] == 0xE1);
        QCOMPARE(readPicture(copy).size(), QSize(20, 40));
    }

    void exifOrientationIsApplied() {
        // Stored 40 x 20, left half red; orientation 6 turns it upright to 20 x 40 with red on top.
        const auto p = writeTwoTone(at("rot6.jpg"), Kind::Jpeg, 40, 20, kRed, kBlue, false, 6);
        merge::MergedCopy copy;
        const std::vector<std::filesystem::path> list{p};
        merge::MergeToStream(list, settingsOf(Layout::Horizontal, 0), "image/png", copy);
        const QImage out = readPicture(copy);
        QCOMPARE(out.size(), QSize(20, 40));
        // Each colour fills 20 of the 40 rows. Rows 5 and 35 lie far from the border at row 20,
        // where JPEG and chroma blur mix the two.
        QVERIFY2(closeTo(out.pixel(10, 5), kRed, kJpegTolerance),
                 qPrintable(QColor(out.pixel(10, 5)).name()));
        QVERIFY2(closeTo(out.pixel(10, 35), kBlue, kJpegTolerance),
                 qPrintable(QColor(out.pixel(10, 35)).name()));
    }

    // A single picture with no gap is not scaled, and input and output are both PNG, so no JPEG
    // loss enters the comparison: green may move by at most 3 per channel.
    void embeddedProfileKeepsColours() {
        const auto p = writePicture(at("tagged.png"), {Kind::Png, 30, 30, kGreen, 1, true});
        merge::MergedCopy copy;
        const std::vector<std::filesystem::path> list{p};
        merge::MergeToStream(list, settingsOf(Layout::Horizontal, 0), "image/png", copy);
        QVERIFY(closeTo(readPicture(copy).pixel(15, 15), kGreen, 3));
    }

    // JPEG has no alpha, so the picture must be blended over white; PNG must carry the alpha
    // through. One input goes through both outputs.
    void transparencyOverWhiteOrKept() {
        const auto p = writePicture(at("half.png"), {Kind::Png, 20, 20, QColor(255, 0, 0, 128)});
        const std::vector<std::filesystem::path> list{p};
        merge::MergedCopy jpeg, png;
        merge::MergeToStream(list, settingsOf(Layout::Horizontal, 0), "image/jpeg", jpeg);
        merge::MergeToStream(list, settingsOf(Layout::Horizontal, 0), "image/png", png);
        // Red stays 255, while green and blue are 0 at alpha 128 over white: 255*(255-128)/255 =
        // 127.
        QVERIFY(closeTo(readPicture(jpeg).pixel(10, 10), QColor(255, 127, 127), kJpegTolerance));
        QVERIFY(closeTo(readPicture(png).pixel(10, 10), QColor(255, 0, 0, 128), 1));
    }

    // Encodes one list at quality 50 and 100 in both types. Only the JPEG may react, and the PNG
    // bytes have to be identical.
    void qualityChangesOnlyJpeg() {
        const auto noisy = writeTwoTone(at("tones.jpg"), Kind::Jpeg, 300, 200, kRed, kGreen, true);
        const std::vector<std::filesystem::path> list{noisy, m_a};
        merge::MergedCopy q50, q100, p50, p100;
        merge::MergeToStream(list, settingsOf(Layout::Horizontal, 2, 50), "image/jpeg", q50);
        merge::MergeToStream(list, settingsOf(Layout::Horizontal, 2, 100), "image/jpeg", q100);
        merge::MergeToStream(list, settingsOf(Layout::Horizontal, 2, 50), "image/png", p50);
        merge::MergeToStream(list, settingsOf(Layout::Horizontal, 2, 100), "image/png", p100);
        // A size comparison is enough: higher JPEG quality quantises less and so leaves more bytes
        // for the same picture.
        QVERIFY(q100.size() > q50.size());
        QCOMPARE(p50, p100);
    }

    void sizeLimitFailsAndEmptiesTheCopy() {
        // Both are 4 high, so neither shrinks, and the joined width of over 80000 pixels is beyond
        // the limit of 65535.
        const auto wide = writePicture(at("wide.png"), {Kind::Png, 40000, 4, kRed});
        const std::vector<std::filesystem::path> list{wide, wide};
        // Starts filled, so the empty copy at the end shows that the failed merge cleared it and
        // did not merely leave it alone.
        merge::MergedCopy copy{1, 2, 3};
        const QString error = errorOf(
            [&] { merge::MergeToStream(list, settingsOf(Layout::Horizontal, 2), "image/jpeg", copy); });
        QCOMPARE(error, QString::fromUtf8("图片大小超出最大限制！"));
        QVERIFY(copy.empty());
    }

    // 65510 lies between two limits: the layout accepts up to 65535, but the JPEG encoder stops at
    // 65500. The failure must therefore come from the output type, with that number in the
    // message.
    void jpegSideLimitIsRefusedButPngWorks() {
        const auto wide = writePicture(at("w65510.png"), {Kind::Png, 65510, 2, kRed});
        const std::vector<std::filesystem::path> list{wide};
        merge::MergedCopy copy;
        const QString error = errorOf(
            [&] { merge::MergeToStream(list, settingsOf(Layout::Horizontal, 0), "image/jpeg", copy); });
        QVERIFY2(error.contains("65500"), qPrintable(error));
        QVERIFY(copy.empty());
        // Same list and same copy, now as PNG: the refusal above leaves nothing behind that would
        // disturb a later merge.
        merge::MergeToStream(list, settingsOf(Layout::Horizontal, 0), "image/png", copy);
        QCOMPARE(readPicture(copy).size(), QSize(65510, 2));
    }

    void unreadablePicturesAreNamed_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // null: no file
        // A default-constructed QByteArray is null, which stands for "create no file".
        QTest::newRow("missing") << "missing.jpg" << QByteArray();
        // The extension promises a JPEG but the content isn't one, so a fitting name alone must
        // not get a file accepted.
        QTest::newRow("text named .jpg") << "notes.jpg" << QByteArray("just some text\n");
        QTest::newRow("gif named .png") << "anim.png" << QByteArray("GIF89a\x01\x00\x01\x00");
        // Built from "", the array is empty but not null, so a file of zero bytes is written. That
        // is a different case from the missing file.
        QTest::newRow("empty file") << "empty.bmp" << QByteArray("");
    }
    void unreadablePicturesAreNamed() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        // The temporary from toUtf8() lives until the end of this statement, which is long enough
        // because at() builds a path of its own from the characters.
        const auto path = at(name.toUtf8().constData());
        // Makes sure the "missing" row really has no file. Removing a path that isn't there is not
        // an error.
        std::filesystem::remove(path);
        if (!content.isNull()) {
            std::ofstream(path, std::ios::binary) << content.toStdString();
        }
        // A good picture comes first, so the message must pick out the second path and not just
        // name the start of the list.
        const std::vector<std::filesystem::path> list{m_a, path};
        merge::MergedCopy copy{9};
        const QString error = errorOf(
            [&] { merge::MergeToStream(list, settingsOf(Layout::Horizontal, 2), "image/jpeg", copy); });
        // The text must begin with the fixed words followed directly by the path; what comes after
        // the path is left open.
        QVERIFY2(
            error.startsWith(QString::fromUtf8("无法读取图片：") + QString::fromStdString(path.string())),
            qPrintable(error));
        QVERIFY(copy.empty());
    }

    void truncatedJpegIsRefusedNamingIt() {
        const auto whole = writeTwoTone(at("whole.jpg"), Kind::Jpeg, 400, 300, kRed, kBlue, true);
        const std::string bytes = fileBytes(whole);
        const auto cut = at("cut.jpg");
        // The first half still begins like a JPEG, so a look at its opening bytes can't reject it;
        // the data runs out later.
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        const std::vector<std::filesystem::path> list{m_a, cut};
        merge::MergedCopy copy;
        const QString error = errorOf(
            [&] { merge::MergeToStream(list, settingsOf(Layout::Horizontal, 2), "image/jpeg", copy); });
        // Only the path is required, anywhere in the text, because the wording depends on where
        // the decoder notices the cut.
        QVERIFY2(error.contains(QString::fromStdString(cut.string())), qPrintable(error));
        QVERIFY(copy.empty());
    }

    // Canvases of one, two, three and more strips, with the usual lookahead
    // and with one that asks for fewer strips in flight than the minimum:
    // every row arrives once, in order, with its picture's colour or the gap.
    void pipelineFillsCanvasesOfAnyStripCount_data() {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<int>("firstExtent"); // of the first of two pictures, along the layout
        QTest::addColumn<qulonglong>("lookahead");
        // Value 0 selects the usual lookahead and 1 the tiny one. The literals are unsigned long
        // long to match the column's type.
        for (const qulonglong lookahead : {0ull, 1ull}) {
            const QByteArray ahead = lookahead == 0 ? "usual lookahead" : "tiny lookahead";
            // The canvas is 40+3+30 = 73 rows high. With the same gap and second picture the next
            // rows give 333, 633 and 1933.
            QTest::addRow("one strip, %s", ahead.constData()) << Layout::Vertical << 40 << lookahead;
            QTest::addRow("two strips, %s", ahead.constData()) << Layout::Vertical << 300 << lookahead;
            QTest::addRow("three strips, %s", ahead.constData()) << Layout::Vertical << 600 << lookahead;
            // The tallest canvas, 1933 rows, where the tiny lookahead matters most because many
            // strips have to pass through.
            QTest::addRow("eight strips, %s", ahead.constData()) << Layout::Vertical << 1900 << lookahead;
            // Here the canvas is 73 wide and 20 high, so each row crosses both pictures and the
            // gap between them.
            QTest::addRow("side by side, one strip, %s", ahead.constData())
                << Layout::Horizontal << 40 << lookahead;
        }
    }
    void pipelineFillsCanvasesOfAnyStripCount() {
        QFETCH(Layout, layout);
        QFETCH(int, firstExtent);
        QFETCH(qulonglong, lookahead);
        const bool vertical = layout == Layout::Vertical;
        const std::uint32_t first = static_cast<std::uint32_t>(firstExtent);
        // The pictures agree in the other direction, 20 pixels, so none is scaled and the extents
        // in the plan equal the ones given here.
        const std::vector<merge::PictureSize> sizes =
            vertical ? std::vector<merge::PictureSize>{{20, first}, {20, 30}}
                     : std::vector<merge::PictureSize>{{first, 20}, {30, 20}};
        const merge::MergePlan plan = merge::planMerge(sizes, layout, 3);
        // Two greys that differ from each other and from the white background of 255, so one byte
        // tells which area a pixel belongs to.
        const std::uint8_t colours[] = {40, 160};
        // Takes the plan, three channels, the background colour for the gap, a function that opens
        // the rows of picture i, and the lookahead.
        merge::StripPipeline pipeline(
            plan, 3, {255, 255, 255, 255},
            [&](std::size_t i) -> std::unique_ptr<imaging::PictureRows> {
                // The source has the planned size of the picture, as the pipeline is handed rows
                // that are already scaled.
                return std::make_unique<SolidRows>(plan.pictureWidth(i), plan.pictureHeight(i), colours[i]);
            },
            lookahead);
        std::vector<std::uint8_t> canvas;
        const std::size_t rowBytes = std::size_t{plan.canvasWidth()} * 3;
        // Strips are appended in the order they arrive. A lost or repeated strip changes the total
        // size, and one out of order puts a wrong colour where the areas change.
        pipeline.run([&](std::uint32_t rows, const std::uint8_t* data, std::size_t stride) {
            for (std::uint32_t y = 0; y < rows; ++y) {
                // Copies only the pixels of each row and drops whatever the stride adds, so
                // `canvas` is tightly packed and can be indexed by rowBytes alone.
                canvas.insert(canvas.end(), data + stride * y, data + stride * y + rowBytes);
            }
        });
        // Must pass before the loop below, which reads the whole planned canvas and would run past
        // the end of a shorter one.
        QCOMPARE(canvas.size(), rowBytes * plan.canvasHeight());
        // Picture, gap, picture along the layout.
        const auto expected = [&](std::uint32_t along) -> std::uint8_t {
            // For a first extent of 40, positions 0 to 39 are the first picture, 40 to 42 the gap
            // and 43 to 72 the second picture.
            if (along < plan.scaled[0]) {
                return colours[0];
            }
            return along < plan.offsets[1] ? 255 : colours[1];
        };
        for (std::uint32_t y = 0; y < plan.canvasHeight(); ++y) {
            for (std::uint32_t x = 0; x < plan.canvasWidth(); ++x) {
                const std::uint8_t* pixel = canvas.data() + rowBytes * y + std::size_t{x} * 3;
                // The colour changes only along the layout: by row when stacked, by column when
                // side by side.
                const std::uint8_t want = expected(vertical ? y : x);
                // Stops at the first wrong pixel and names it.
                if (pixel[0] != want || pixel[1] != want || pixel[2] != want) {
                    QFAIL(qPrintable(
                        QString("pixel (%1, %2) is %3, not %4").arg(x).arg(y).arg(pixel[0]).arg(want)));
                }
            }
        }
    }

    // The message must be the shared constant, and the copy, filled beforehand, must end up empty
    // as after other failures.
    void emptyListFails() {
        merge::MergedCopy copy{1};
        const QString error =
            errorOf([&] { merge::MergeToStream({}, settingsOf(Layout::Horizontal, 2), "image/jpeg", copy); });
        QCOMPARE(error, QString::fromUtf8(merge::kEmptyListMessage));
        QVERIFY(copy.empty());
    }

    void fileIsReplacedWholeOnSuccess() {
        const auto target = at("out-replace.jpg");
        // Much longer than the merged JPEG. Writing over its start without dropping the rest would
        // leave a tail of x bytes, which the size check and the comparison below would catch.
        std::ofstream(target, std::ios::binary) << std::string(500000, 'x');
        const std::vector<std::filesystem::path> list{m_a, m_b};
        merge::MergeToFile(list, settingsOf(Layout::Horizontal, 2), "image/jpeg", target);
        const std::string bytes = fileBytes(target);
        QVERIFY(bytes.size() < 500000);
        merge::MergedCopy copy;
        merge::MergeToStream(list, settingsOf(Layout::Horizontal, 2), "image/jpeg", copy);
        // File and in-memory output must agree byte for byte for the same list and settings.
        QCOMPARE(bytes, std::string(copy.begin(), copy.end()));
    }

    // A failed merge leaves an existing file byte-identical, creates none
    // where there was none, and leaves no temporary file behind.
    // A picture that breaks while rows are written fails the merge half-way.
    void failedMergeKeepsTheOldFile_data() {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<bool>("brokenPicture"); // else too large a canvas
        QTest::newRow("existing file kept") << true << "image/jpeg" << false;
        QTest::newRow("no file created") << false << "image/jpeg" << false;
        QTest::newRow("BMP broken half-way, existing file kept") << true << "image/bmp" << true;
        QTest::newRow("BMP broken half-way, no file created") << false << "image/bmp" << true;
    }
    void failedMergeKeepsTheOldFile() {
        QFETCH(bool, existing);
        QFETCH(QString, mime);
        QFETCH(bool, brokenPicture);
        // A fresh folder for each row, because the count at the end has to see every file the
        // merge might leave.
        QTemporaryDir dir;
        const std::filesystem::path folder = dir.path().toStdString();
        const auto target = folder / (mime == "image/bmp" ? "out.bmp" : "out.jpg");
        if (existing) {
            std::ofstream(target, std::ios::binary) << "old picture bytes";
        }
        std::vector<std::filesystem::path> list;
        QString expected;
        if (brokenPicture) {
            const auto whole = writeTwoTone(folder / "whole.jpg", Kind::Jpeg, 400, 300, kRed, kBlue, true);
            const std::string bytes = fileBytes(whole);
            // The complete picture was needed only for its bytes; left in the folder it would be
            // counted below as a leftover.
            std::filesystem::remove(whole);
            const auto cut = folder / "cut.jpg";
            std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
            // The good picture comes first and has the same height, 300, so nothing is scaled and
            // the canvas is within the limit. The merge can fail only on the cut file.
            list = {writePicture(folder / "first.png", {Kind::Png, 300, 300, kRed}), cut};
            expected = QString::fromStdString(cut.string());
        } else {
            // 40000+2+40000 is beyond 65535, so this merge fails on its size.
            const auto wide = writePicture(folder / "wide.png", {Kind::Png, 40000, 2, kRed});
            list = {wide, wide};
            expected = QString::fromUtf8("图片大小超出最大限制！");
        }
        const QString error = errorOf(
            [&] { merge::MergeToFile(list, settingsOf(Layout::Horizontal, 2), mime.toStdString(), target); });
        QVERIFY2(error.contains(expected), qPrintable(error));
        QCOMPARE(std::filesystem::exists(target), existing);
        if (existing) {
            QCOMPARE(fileBytes(target), std::string("old picture bytes"));
        }
        int others = 0; // files besides the pictures
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            // Counts entries that aren't inputs. The comparison works because the list and the
            // iterator both build their paths from `folder`.
            others += std::find(list.begin(), list.end(), e.path()) == list.end() ? 1 : 0;
        }
        // The one entry allowed is the old target; a temporary file would make it 2, or 1 where
        // there was no target.
        QCOMPARE(others, existing ? 1 : 0);
    }

    void folderThatDoesNotExistIsNamed() {
        // The parent folder is deliberately never created, so the merge can't open its output and
        // must say which path it meant.
        const auto target = at("no-such-folder/out.jpg");
        const std::vector<std::filesystem::path> list{m_a};
        const QString error = errorOf(
            [&] { merge::MergeToFile(list, settingsOf(Layout::Horizontal, 2), "image/jpeg", target); });
        QVERIFY2(error.contains(QString::fromStdString(target.string())), qPrintable(error));
    }

    // A folder where the file should go is refused by name and left as it
    // is, with nothing beside it.
    void targetTakenByAFolderIsRefused() {
        QTemporaryDir dir;
        const std::filesystem::path folder = dir.path().toStdString();
        const auto target = folder / "out.jpg";
        // Creates a folder with the name of the output file. The file inside shows later that it
        // was neither emptied nor replaced.
        std::filesystem::create_directories(target);
        std::ofstream(target / "keep.txt") << "kept";
        const std::vector<std::filesystem::path> list{m_a, m_b};
        const QString error = errorOf(
            [&] { merge::MergeToFile(list, settingsOf(Layout::Horizontal, 2), "image/jpeg", target); });
        QVERIFY2(error.startsWith(QString::fromUtf8("无法创建文件 ") + toQString(target)), qPrintable(error));
        QVERIFY(std::filesystem::is_directory(target));
        QCOMPARE(fileBytes(target / "keep.txt"), std::string("kept"));
        // Just the folder itself; its content is not counted, so a second entry would be a
        // temporary file.
        QCOMPARE(entriesIn(folder), 1);
    }

#ifdef _WIN32
    // A read-only file is not replaced: the save is refused naming it, the
    // file keeps its bytes and its attribute, and no temporary file stays.
    void readOnlyTargetIsRefused() {
        QTemporaryDir dir;
        const std::filesystem::path folder = dir.path().toStdWString();
        const auto target = folder / "out.jpg";
        std::ofstream(target, std::ios::binary) << "old picture bytes";
        // Set only after the bytes are written, since a read-only file could not be opened for
        // writing.
        QVERIFY(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
        const std::vector<std::filesystem::path> list{m_a, m_b};
        const QString error = errorOf(
            [&] { merge::MergeToFile(list, settingsOf(Layout::Horizontal, 2), "image/jpeg", target); });
        // Read at once and then reset, before any check: a failing check returns from the method,
        // and the file should not still be read-only when the temporary folder is removed.
        const DWORD attributes = ::GetFileAttributesW(target.c_str());
        ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        QVERIFY2(error.startsWith(QString::fromUtf8("无法创建文件 ") + toQString(target)), qPrintable(error));
        // INVALID_FILE_ATTRIBUTES has all bits set, so the bit test alone would also pass for a
        // file that has gone.
        QVERIFY(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0);
        QCOMPARE(fileBytes(target), std::string("old picture bytes"));
        QCOMPARE(entriesIn(folder), 1);
    }

    // The replaced file keeps the attributes the old one had.
    void replacedTargetKeepsItsAttributes() {
        QTemporaryDir dir;
        const std::filesystem::path folder = dir.path().toStdWString();
        const auto target = folder / "out.png";
        std::ofstream(target, std::ios::binary) << "old picture bytes";
        const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
        // Hidden is the telling one, as a newly created file does not get it by itself.
        QVERIFY(::SetFileAttributesW(target.c_str(), kept));
        const std::vector<std::filesystem::path> list{m_a, m_b};
        merge::MergeToFile(list, settingsOf(Layout::Horizontal, 2), "image/png", target);
        const DWORD attributes = ::GetFileAttributesW(target.c_str());
        ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        QVERIFY(attributes != INVALID_FILE_ATTRIBUTES);
        // Only the two chosen bits must survive; others may be present.
        QCOMPARE(attributes & kept, kept);
        // Old content was plain text, so a readable 152x50 picture shows that the file was
        // replaced and not just kept with its attributes.
        QCOMPARE(readPicture(target).size(), QSize(152, 50));
        QCOMPARE(entriesIn(folder), 1);
    }
#endif

    void previewAndThumbnailSizes() {
        const std::vector<std::filesystem::path> list{m_a, m_b};
        merge::MergedCopy copy;
        const auto outcome =
            merge::MergeToStream(list, settingsOf(Layout::Horizontal, 2), "image/jpeg", copy);
        // Twice the 152x50 canvas. Red then covers columns 0 to 99 and blue 104 to 303, which is
        // where the two points below fall.
        const QImage preview = merge::renderPreview(outcome, QSize(304, 100));
        QCOMPARE(preview.size(), QSize(304, 100));
        QVERIFY(closeTo(preview.pixel(40, 50), kRed, kJpegTolerance));
        QVERIFY(closeTo(preview.pixel(250, 50), kBlue, kJpegTolerance));
        // A target without height gives a null image instead of an error.
        QVERIFY(merge::renderPreview(outcome, QSize(300, 0)).isNull());
        const QImage thumb = merge::renderPicture(m_b, QSize(110, 110));
        // The thumbnail has exactly the requested size although the picture is 100x50.
        QCOMPARE(thumb.size(), QSize(110, 110));
        QVERIFY(closeTo(thumb.pixel(55, 55), kBlue, kJpegTolerance));
    }

    // The thumbnails and preview parts a merge makes from its own rows look
    // like the ones decoded on their own: same places, same colours, alpha
    // over white. Only the filters differ (area means against DCT scaling
    // and Lanczos-3), which shows along sharp edges.
    void sideViewsMatchTheDecodedViews_data() {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<bool>("made");
        QTest::newRow("horizontal JPEG") << Layout::Horizontal << "image/jpeg" << true;
        QTest::newRow("vertical JPEG") << Layout::Vertical << "image/jpeg" << true;
        QTest::newRow("horizontal PNG") << Layout::Horizontal << "image/png" << true;
        QTest::newRow("vertical PNG") << Layout::Vertical << "image/png" << true;
        QTest::newRow("horizontal BMP") << Layout::Horizontal << "image/bmp" << true;
        QTest::newRow("vertical BMP") << Layout::Vertical << "image/bmp" << true;
    }
    void sideViewsMatchTheDecodedViews() {
        QFETCH(Layout, layout);
        QFETCH(QString, mime);
        QFETCH(bool, made);
        // Side by side the common height is 400 and the canvas 600+4+240+4+400 = 1248 by 400.
        // Stacked, the common width is 300 and the canvas is 300 by 200+4+500+4+300 = 1008. Every
        // picture stays larger than its thumbnail and preview part, so the views can be made by
        // shrinking.
        const std::vector<std::filesystem::path> list{
            writeTwoTone(at("side-1.png"), Kind::Png, 600, 400, kRed, kBlue, false),
            writeTwoTone(at("side-2.jpg"), Kind::Jpeg, 300, 500, kGreen, kRed, true),
            writePicture(at("side-3.png"), {Kind::Png, 400, 400, QColor(30, 40, 210, 128)}),
        };
        merge::SideViewRequest request;
        // One flag per picture, in list order. The second is left out to show that only requested
        // thumbnails are made.
        request.thumbnails = {true, false, true};
        request.thumbnailSize = QSize(110, 110);
        // Called with the canvas size, which is known only after planning. A fifth of 1248x400 is
        // 249x80, cut to whole pixels.
        request.previewSize = [](std::uint64_t w, std::uint64_t h) { return QSize(int(w / 5), int(h / 5)); };
        merge::MergedCopy copy;
        const auto outcome =
            merge::MergeToStream(list, settingsOf(layout, 4), mime.toStdString(), copy, request);
        QVERIFY(!copy.empty());
        const QSize previewSize(int(outcome.plan.canvasWidth() / 5), int(outcome.plan.canvasHeight() / 5));
        if (!made) {
            QVERIFY(std::all_of(outcome.thumbnails.begin(), outcome.thumbnails.end(),
                                [](const QImage& i) { return i.isNull(); }));
            QVERIFY(std::all_of(outcome.previewParts.begin(), outcome.previewParts.end(),
                                [](const QImage& i) { return i.isNull(); }));
        } else {
            QCOMPARE(outcome.thumbnails.size(), list.size());
            QVERIFY(outcome.thumbnails[1].isNull()); // not asked for
            for (std::size_t i : {0u, 2u}) {
                // Compares the thumbnail made during the merge with one decoded separately from
                // the file. A mean below 2 of 255 tolerates filter differences along edges but not
                // a displaced or miscoloured picture.
                const double d =
                    meanDifference(outcome.thumbnails[i], merge::renderPicture(list[i], {110, 110}));
                QVERIFY2(d < 2, qPrintable(QString("thumbnail %1 differs by %2").arg(i).arg(d)));
            }
            QCOMPARE(outcome.previewSize, previewSize);
            // Parts are expected for every picture, including the one whose thumbnail was not
            // requested, each as large as its place in the preview.
            for (std::size_t i = 0; i < list.size(); ++i) {
                QCOMPARE(outcome.previewParts[i].size(),
                         merge::previewPlace(outcome.plan, previewSize, i).size());
            }
        }
        // The preview drawn from the parts against one decoded whole.
        merge::MergeOutcome decoded = outcome;
        // Without parts, renderPreview has to decode the pictures from their files, which gives
        // the reference for the comparison.
        decoded.previewParts.clear();
        const QImage preview = merge::renderPreview(outcome, previewSize);
        const double d = meanDifference(preview, merge::renderPreview(decoded, previewSize));
        QVERIFY2(d < 2, qPrintable(QString("preview differs by %1").arg(d)));
        // The half-transparent blue is over white in both views.
        const QRect third = merge::previewPlace(outcome.plan, previewSize, 2);
        // Alpha 128 over white: 30*128/255 + 127 is about 142, and likewise 40 gives 147 and 210
        // gives 232.
        QVERIFY(closeTo(preview.pixel(third.center()), QColor(142, 147, 232), kJpegTolerance));
    }

    // Views that would have to be enlarged are left to the decoders.
    void sideViewsAreNotEnlarged() {
        // The common height is 60, so the square shrinks to 60x60 and the canvas is 660x60.
        const std::vector<std::filesystem::path> list{
            writePicture(at("low.png"), {Kind::Png, 600, 60, kGreen}),
            writePicture(at("square.png"), {Kind::Png, 400, 400, kRed}),
        };
        merge::SideViewRequest request;
        request.thumbnails = {true, true};
        request.thumbnailSize = QSize(110, 110);
        // Asks for twice the canvas, 1320x120, which the merge's own rows could only fill by
        // enlarging.
        request.previewSize = [](std::uint64_t w, std::uint64_t h) { return QSize(int(w * 2), int(h * 2)); };
        merge::MergedCopy copy;
        const auto outcome =
            merge::MergeToStream(list, settingsOf(Layout::Horizontal, 0), "image/jpeg", copy, request);
        // Both are 60 rows high on the canvas: too low for a 110-row thumbnail.
        QVERIFY(outcome.thumbnails[0].isNull());
        QVERIFY(outcome.thumbnails[1].isNull());
        QVERIFY(outcome.previewParts[0].isNull());
        // With the part missing the preview still comes out at full size. Green covers columns 0
        // to 1199 and red 1200 to 1319, so the points below hit one picture each.
        const QImage preview = merge::renderPreview(outcome, outcome.previewSize);
        QCOMPARE(preview.size(), QSize(1320, 120));
        QVERIFY(closeTo(preview.pixel(600, 60), kGreen, kJpegTolerance));
        QVERIFY(closeTo(preview.pixel(1260, 60), kRed, kJpegTolerance));
    }

    // A cancelled merge leaves what a failed one leaves: an empty copy, an
    // existing file untouched, no new or temporary file. "planned" cancels
    // once the merge is planned, before its first strip is encoded.
    void cancelledMergeLeavesNothing_data() {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<bool>("toFile");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("planned");
        // Six cases per output type: copy, new file and existing file, each cancelled before the
        // start and once planned.
        for (const char* mime : {"image/jpeg", "image/png", "image/bmp"}) {
            QTest::addRow("%s copy, before start", mime) << mime << false << false << false;
            QTest::addRow("%s new file, before start", mime) << mime << true << false << false;
            QTest::addRow("%s existing file, before start", mime) << mime << true << true << false;
            QTest::addRow("%s copy, once planned", mime) << mime << false << false << true;
            QTest::addRow("%s existing file, once planned", mime) << mime << true << true << true;
            QTest::addRow("%s new file, once planned", mime) << mime << true << false << true;
        }
    }
    void cancelledMergeLeavesNothing() {
        QFETCH(QString, mime);
        QFETCH(bool, toFile);
        QFETCH(bool, existing);
        QFETCH(bool, planned);
        QTemporaryDir dir;
        const std::filesystem::path folder = dir.path().toStdString();
        // The name stays out.jpg for all types, since the type is passed separately.
        const auto target = folder / "out.jpg";
        if (existing) {
            std::ofstream(target, std::ios::binary) << "old picture bytes";
        }
        const std::vector<std::filesystem::path> list{m_a, m_b};
        // Declared before the request because the callback below keeps a reference to it.
        merge::MergeMonitor monitor;
        merge::SideViewRequest views;
        if (planned) {
            // The preview size is asked for once the canvas is known, which makes this callback a
            // fixed point at which to cancel, with no timing involved.
            views.previewSize = [&monitor](std::uint64_t w, std::uint64_t h) {
                monitor.cancel();
                return QSize(int(w), int(h));
            };
        } else {
            // Cancelled before the merge is even called; the monitor must hold on to that and not
            // start afresh.
            monitor.cancel();
        }
        merge::MergedCopy copy{1, 2, 3};
        bool cancelled = false;
        try {
            if (toFile) {
                merge::MergeToFile(list, settingsOf(Layout::Horizontal, 2), mime.toStdString(), target, views,
                                   &monitor);
            } else {
                merge::MergeToStream(list, settingsOf(Layout::Horizontal, 2), mime.toStdString(), copy, views,
                                     &monitor);
            }
        } catch (const merge::MergeCancelled&) {
            // Only MergeCancelled counts. Another exception is not caught here and fails the test,
            // so cancelling can't pass for an ordinary error.
            cancelled = true;
        }
        QVERIFY(cancelled);
        // Not a single row may have been encoded, even when the plan was already made.
        QCOMPARE(monitor.rowsDone(), std::uint64_t{0});
        // In the file cases the copy is not handed to the merge and still holds its three bytes.
        if (!toFile) {
            QVERIFY(copy.empty());
        }
        QCOMPARE(std::filesystem::exists(target), existing);
        if (existing) {
            QCOMPARE(fileBytes(target), std::string("old picture bytes"));
        }
        QCOMPARE(entriesIn(folder), existing ? 1 : 0);
    }

    // The monitor counts the canvas rows as they are encoded, for every
    // output type and layout, and ends at the whole canvas.
    void monitorFollowsTheMerge_data() {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<std::uint64_t>("rows");
        QTest::newRow("horizontal JPEG") << Layout::Horizontal << "image/jpeg" << std::uint64_t{50};
        QTest::newRow("vertical PNG") << Layout::Vertical << "image/png" << std::uint64_t{152};
        QTest::newRow("vertical BMP") << Layout::Vertical << "image/bmp" << std::uint64_t{152};
    }
    void monitorFollowsTheMerge() {
        QFETCH(Layout, layout);
        QFETCH(QString, mime);
        QFETCH(std::uint64_t, rows);
        // A comes twice, so the monitor must count list entries and not distinct files.
        const std::vector<std::filesystem::path> list{m_a, m_b, m_a};
        merge::MergeMonitor monitor;
        QCOMPARE(monitor.picturesDone(), std::size_t{0});
        // Start values that would fail the checks below if the callback were not called: 1 where 0
        // is expected, and a total of 0 that the rows known after the merge contradict.
        std::uint64_t rowsWhenPlanned = 1;
        std::uint64_t totalWhenPlanned = 0;
        std::uint64_t canvasHeight = 0;
        merge::SideViewRequest views;
        // Samples the monitor at the moment the merge is planned, from inside the merge itself.
        views.previewSize = [&](std::uint64_t w, std::uint64_t h) {
            rowsWhenPlanned = monitor.rowsDone();
            totalWhenPlanned = monitor.rowsTotal();
            canvasHeight = h;
            return QSize(int(w), int(h));
        };
        merge::MergedCopy copy;
        merge::MergeToStream(list, settingsOf(layout, 2), mime.toStdString(), copy, views, &monitor);
        // Planned before the first strip: nothing encoded, the total known.
        QCOMPARE(rowsWhenPlanned, std::uint64_t{0});
        QCOMPARE(totalWhenPlanned, canvasHeight);
        // `rows` holds the height for A and B. Stacked, the third picture adds its gap and its
        // height, 2+100, which gives 254; side by side it adds width only.
        const std::uint64_t canvasRows = layout == Layout::Horizontal ? rows : rows + 102;
        QCOMPARE(monitor.rowsTotal(), canvasRows);
        QCOMPARE(monitor.rowsDone(), canvasRows);
        // After a complete merge the pictures done must equal the number in the list, through the
        // last row.
        QCOMPARE(monitor.pictures(), std::size_t{3});
        QCOMPARE(monitor.picturesDone(), std::size_t{3});
        QVERIFY(!monitor.cancelled());
    }

    // Pictures done as a share of the rows encoded.
    void picturesDoneFollowRows_data() {
        QTest::addColumn<int>("pictures");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("expected");
        QTest::newRow("none yet") << 8 << 1000 << 0 << 0;
        // 124*8/1000 is 0.992 and is cut to 0: a picture counts only when its full share of 125
        // rows is done.
        QTest::newRow("just under one") << 8 << 1000 << 124 << 0;
        QTest::newRow("one") << 8 << 1000 << 125 << 1;
        QTest::newRow("half") << 8 << 1000 << 500 << 4;
        QTest::newRow("all") << 8 << 1000 << 1000 << 8;
        // 1500 rows would give 12, so the result has to be capped at the number of pictures.
        QTest::newRow("never over all") << 8 << 1000 << 1500 << 8;
        // A total of 0 must not be divided by; the answer is 0.
        QTest::newRow("not planned") << 0 << 0 << 0 << 0;
    }
    void picturesDoneFollowRows() {
        QFETCH(int, pictures);
        QFETCH(int, total);
        QFETCH(int, done);
        QFETCH(int, expected);
        merge::MergeMonitor monitor;
        // The total is set first, then the rows are added in one step; no merge runs, so the share
        // is tested alone.
        monitor.planned(std::size_t(pictures), std::uint64_t(total));
        monitor.advance(std::uint64_t(done));
        QCOMPARE(monitor.picturesDone(), std::size_t(expected));
    }

    void fileChangedOnDiskIsPickedUp() {
        const auto p = writePicture(at("changing.png"), {Kind::Png, 10, 10, kRed});
        const std::vector<std::filesystem::path> list{p};
        merge::MergedCopy copy;
        merge::MergeToStream(list, settingsOf(Layout::Horizontal, 0), "image/png", copy);
        QVERIFY(closeTo(readPicture(copy).pixel(5, 5), kRed, 0));
        // Same path and same dimensions, only the colour differs. If pixels were kept from the
        // first merge under the file's name, the second would still be red.
        writePicture(p, {Kind::Png, 10, 10, kBlue});
        merge::MergeToStream(list, settingsOf(Layout::Horizontal, 0), "image/png", copy);
        // PNG on both sides, so the colour has to match exactly.
        QVERIFY(closeTo(readPicture(copy).pixel(5, 5), kBlue, 0));
    }
};

// The generated moc code included below needs the complete class, hence its place at the end.
QUILTORA_TEST_GUILESS_MAIN(TestMerge)
#include "test_merge.moc"
