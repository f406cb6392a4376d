// SPDX-License-Identifier: GPL-3.0-or-later
// WebP in and out: the reader on every kind of WebP (lossy, lossless, alpha,
// the first frame of an animation, ICC profiles, EXIF orientation, scaled
// decodes) compared with libwebp's own decode of the same file, its refusals
// of broken and hostile files, and the lossy WebP output of a merge with its
// size limit. Fixtures are made with libwebp's encoder and muxer.
#include "imaging/container_checks.h"
#include "imaging/imaging.h"
#include "merge/merger.h"
#include "merge/output.h"
#include "support/fixtures.h"
#include "support/test_main.h"
#include "support/web_pictures.h"

#include <QTemporaryDir>
#include <QTest>

#include <lcms2.h>
#include <webp/decode.h>

#include <cstring>
#include <fstream>
#include <functional>

using namespace quiltora;
using namespace quiltora::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The temporary stream closes at the end of the statement, so the file is complete on disk before
// a test opens it. Binary mode keeps the platform from translating newline bytes inside the
// picture data.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Returns the rows packed without padding, so the result can be compared directly with a reference
// buffer. The width is widened to size_t before the multiplication, so the row size is not
// computed in 32 bits.
Bytes readAll(imaging::PictureRows& rows) {
    const std::size_t row = std::size_t{rows.width()} * static_cast<std::size_t>(rows.channels());
    Bytes out(row * rows.height());
    // In uneven bands, as the strip pipeline asks.
    std::uint32_t y = 0;
    // The band height cycles 1, 2, 3, 4, 5, 1 and so on, and the last band is cut to the rows that
    // remain. A picture of 7 rows is read as 1, 2, 3 and 1.
    for (std::uint32_t band = 1; y < rows.height(); band = band % 5 + 1) {
        const std::uint32_t n = std::min(band, rows.height() - y);
        rows.read(n, out.data() + row * y, row);
        y += n;
    }
    return out;
}

// A width or height of 0 stands for the header's own value, so most callers get a full-size
// decode. Exceptions from reading the header, opening the rows or reading them pass straight
// through; refusals() depends on that.
Bytes decodeAll(const std::filesystem::path& path, imaging::Alpha alpha, std::uint32_t width = 0,
                std::uint32_t height = 0) {
    const imaging::PictureHeader header = imaging::readHeader(path);
    const auto rows = imaging::openRows(path, header, width != 0 ? width : header.width,
                                        height != 0 ? height : header.height, alpha);
    return readAll(*rows);
}

WebpOptions lossy(int quality) {
    WebpOptions options;
    options.quality = quality;
    return options;
}

// Lossless fixtures give back the pixels that went in, so a test can use its source image as the
// exact expectation instead of a second decoder.
WebpOptions lossless() {
    WebpOptions options;
    options.lossless = true;
    return options;
}

// Built on the lossless options so that the metadata is the only thing that can alter the decoded
// picture. An empty profile or EXIF block is passed on as it is.
WebpOptions withMetadata(const Bytes& profile, const Bytes& exif) {
    WebpOptions options = lossless();
    options.iccProfile = profile;
    options.exif = exif;
    return options;
}

// libwebp's own decode of a still WebP as RGBA, scaled when asked.
Bytes libwebpRgba(const std::string& bytes, int width = 0, int height = 0) {
    WebPDecoderConfig config;
    // Resets the whole config, so the options and the colour space have to be set after this call.
    // With no external buffer given, libwebp allocates the output itself, which is why it is
    // released with WebPFreeDecBuffer below.
    WebPInitDecoderConfig(&config);
    // The width alone switches scaling on, so a caller that passes a width must pass a height too.
    if (width > 0) {
        config.options.use_scaling = 1;
        config.options.scaled_width = width;
        config.options.scaled_height = height;
    }
    config.output.colorspace = MODE_RGBA;
    if (WebPDecode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &config) !=
        VP8_STATUS_OK) {
        // An empty result signals a failed decode. kinds() checks for it, so that a broken
        // reference is not taken for an expectation.
        return {};
    }
    const auto& rgba = config.output.u.RGBA;
    // The pixels belong to libwebp's buffer and have to be copied out before that buffer is freed.
    Bytes out(rgba.rgba, rgba.rgba + rgba.size);
    WebPFreeDecBuffer(&config.output);
    return out;
}

// Discards the fourth byte of each pixel without blending. The result equals a decode over white
// only where alpha is 255, so it is used here with opaque pictures.
Bytes dropAlpha(const Bytes& rgba) {
    Bytes rgb(rgba.size() / 4 * 3);
    for (std::size_t p = 0; p < rgba.size() / 4; ++p) {
        std::memcpy(rgb.data() + p * 3, rgba.data() + p * 4, 3);
    }
    return rgb;
}

// Converts first, so the source format does not matter, then copies exactly width * 4 bytes from
// each scan line. The bytes are straight, not premultiplied, RGBA, the same layout as MODE_RGBA in
// libwebpRgba().
Bytes rgbaOf(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    Bytes out;
    for (int y = 0; y < rgba.height(); ++y) {
        out.insert(out.end(), rgba.constScanLine(y), rgba.constScanLine(y) + rgba.width() * 4);
    }
    return out;
}

// A picture with a different colour in every pixel, alpha as given.
QImage pattern(int width, int height, int alpha = 255) {
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A negative alpha asks for a ramp from left to right: 0 / 2 + 64 = 64 in the first
            // column up to 255 / 2 + 64 = 191 in the last. It never reaches 0, where libwebp's
            // encoder may change the hidden colour and spoil an exact comparison. The max() avoids
            // a division by zero for a picture one pixel wide.
            image.setPixelColor(x, y,
                                QColor((x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * y * 7) % 256,
                                       alpha < 0 ? (x * 255 / std::max(1, width - 1)) / 2 + 64 : alpha));
        }
    }
    return image;
}

QImage solid(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

// An RGB profile of wide primaries, as an editor embeds.
Bytes wideProfile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    // The three channels share one curve. The profile keeps its own copy, so the curve is freed
    // once, right after the profile is created.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    // Called with a null buffer, lcms2 reports just the size needed; the second call fills a
    // buffer of that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes out(size);
    cmsSaveProfileToMem(profile, out.data(), &size);
    cmsCloseProfile(profile);
    return out;
}

// The reference for iccProfileConverted(): lcms2 applied directly to the stored pixels, with sRGB
// as the destination and the perceptual intent.
Bytes throughProfile(const Bytes& profile, const Bytes& rgb) {
    cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    Bytes out(rgb.size());
    // lcms2 counts pixels, not bytes: a 16 x 16 picture has 768 bytes and is passed as 256.
    cmsDoTransform(t, rgb.data(), out.data(), cmsUInt32Number(rgb.size() / 3));
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(srgb);
    return out;
}

int worstDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) {
        // Two bytes differ by 255 at most, so 1000 fails whatever tolerance a caller would
        // reasonably allow and stands out in the failure message.
        return 1000;
    }
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    }
    return worst;
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
    // Each char goes through uint8_t first. Where char is signed, a byte such as 0xFF would
    // otherwise widen to 0xFFFFFFFF and overwrite the other three bytes in the OR.
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
}

// Overwrites four bytes in place and never grows the string, so at + 4 must not exceed its size.
void putLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + std::size_t(i)] = char(value >> (8 * i));
    }
}

// WebP stores canvas and frame geometry in 24-bit little-endian fields. Bits above the 24th are
// dropped silently.
void putLe24(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 3; ++i) {
        bytes[at + std::size_t(i)] = char(value >> (8 * i));
    }
}

// A chunk of the RIFF format, its payload padded to an even length.
std::string chunk(const char* code, const std::string& payload) {
    // Exactly four characters are taken, so a shorter code needs its trailing space, as in "VP8 ".
    std::string out(code, 4);
    out.resize(8);
    // The size field holds the payload length without the padding byte. For "II*" it is 3, while
    // the whole chunk takes 8 + 3 + 1 = 12 bytes.
    putLe32(out, 4, std::uint32_t(payload.size()));
    out += payload;
    if (payload.size() % 2 != 0) {
        out.push_back('\0');
    }
    return out;
}

std::string riff(const std::string& chunks) {
    std::string out = "RIFF0000WEBP" + chunks;
    // The RIFF size leaves out the first eight bytes but counts "WEBP", so a file without chunks
    // would hold 4. The zeros in the literal merely reserve the room for this field.
    putLe32(out, 4, std::uint32_t(out.size() - 8));
    return out;
}

// A VP8X chunk with the given flags and canvas.
std::string vp8x(std::uint8_t flags, std::uint32_t width, std::uint32_t height) {
    // The layout is one flag byte, three reserved bytes, then width and height, each stored minus
    // one in 24 bits: a canvas 200 wide is written as 199. A width or height of 0 would wrap
    // around.
    std::string payload(10, '\0');
    payload[0] = char(flags);
    putLe24(payload, 4, width - 1);
    putLe24(payload, 7, height - 1);
    return chunk("VP8X", payload);
}

// The chunks after the RIFF header of a WebP in the simple format.
std::string chunksOf(const std::string& webp) {
    // Skips "RIFF", the four size bytes and "WEBP". What is left begins with a chunk header and
    // can be placed after other chunks by riff().
    return webp.substr(12);
}

} // namespace

using Maker = std::function<std::string()>;
// Qt Test carries column values in QVariant, which needs these types declared, and the macro has
// to stand outside any namespace. Rows hold functions rather than bytes, so a fixture is encoded
// when its row runs.
Q_DECLARE_METATYPE(Maker)
Q_DECLARE_METATYPE(Bytes)

class TestWebp : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // The tests share one temporary directory, removed together with the test object. Rows of the
    // same test reuse a name and overwrite the previous file.
    std::filesystem::path at(const std::string& name) const {
        return std::filesystem::path(m_dir.path().toStdString()) / name;
    }

private Q_SLOTS:
    // Each kind of WebP, read at its own size, against what it holds:
    // libwebp's own decode (lossy) or the encoded pixels (lossless).
    void kinds_data() {
        QTest::addColumn<Maker>("make");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<Bytes>("expectedRgba"); // empty: libwebp's own decode of the file
        QTest::addColumn<bool>("transparent");

        QTest::newRow("lossy") << Maker([] { return encodeWebp(pattern(40, 30), lossy(80)); })
                               << QSize(40, 30) << Bytes() << false;
        QTest::newRow("lossless") << Maker([] { return encodeWebp(pattern(33, 17), lossless()); })
                                  << QSize(33, 17) << rgbaOf(pattern(33, 17)) << false;
        QTest::newRow("lossless with alpha")
            << Maker([] { return encodeWebp(pattern(21, 9, -1), lossless()); }) << QSize(21, 9)
            << rgbaOf(pattern(21, 9, -1)) << true;
        QTest::newRow("lossy with alpha") << Maker([] { return encodeWebp(pattern(24, 16, -1), lossy(90)); })
                                          << QSize(24, 16) << Bytes() << true;
        // Lossy WebP keeps colour at half resolution, so odd sides need rounding up: 1 x 7 pixels
        // have colour planes of 1 x 4.
        QTest::newRow("odd sizes, lossy")
            << Maker([] { return encodeWebp(pattern(1, 7), lossy(70)); }) << QSize(1, 7) << Bytes() << false;
        QTest::newRow("animated: the first frame") << Maker([] {
            return encodeAnimatedWebp(12, 8, {{solid(12, 8, kRed)}, {solid(12, 8, kBlue)}});
        }) << QSize(12, 8) << rgbaOf(solid(12, 8, kRed))
                                                   << false;
        QTest::newRow("animated: a first frame smaller than the canvas, transparent around") << Maker([] {
            return encodeAnimatedWebp(20, 12, {{solid(10, 6, kGreen), 4, 2}, {solid(20, 12, kBlue)}});
        }) << QSize(20, 12) <<
            [] {
                QImage canvas(20, 12, QImage::Format_RGBA8888);
                // The area outside the frame is compared byte by byte, colour included, so it must
                // be 0, 0, 0, 0 and not merely have an alpha of 0.
                canvas.fill(Qt::transparent);
                // The 10 x 6 frame sits at offset 4, 2, so it covers columns 4 to 13 and rows 2 to
                // 7.
                for (int y = 2; y < 8; ++y) {
                    for (int x = 4; x < 14; ++x) {
                        canvas.setPixelColor(x, y, kGreen);
                    }
                }
                return rgbaOf(canvas);
            }() << true;
    }
    void kinds() {
        QFETCH(Maker, make);
        QFETCH(QSize, size);
        QFETCH(Bytes, expectedRgba);
        QFETCH(bool, transparent);
        const std::string bytes = make();
        const auto path = at("kind.webp");
        writeBytes(path, bytes);
        const imaging::PictureHeader header = imaging::readHeader(path);
        QCOMPARE(header.format, imaging::Format::Webp);
        QCOMPARE(header.width, std::uint32_t(size.width()));
        QCOMPARE(header.height, std::uint32_t(size.height()));
        QCOMPARE(header.orientation, 1);
        // The animated rows always bring their own pixels, because libwebp's plain decode call
        // does not handle animations.
        const Bytes expected = expectedRgba.empty() ? libwebpRgba(bytes) : expectedRgba;
        QVERIFY(!expected.empty());

        const auto kept = imaging::openRows(path, header, header.width, header.height, imaging::Alpha::Keep);
        QCOMPARE(kept->channels(), 4);
        const Bytes rgba = readAll(*kept);
        QCOMPARE(rgba, expected);

        // Over white: each pixel composed as the one path composes it.
        const Bytes rgb = decodeAll(path, imaging::Alpha::OverWhite);
        // The sizes must agree before the loop indexes both buffers; a failed QCOMPARE returns
        // from the test here.
        QCOMPARE(rgb.size(), expected.size() / 4 * 3);
        bool sawTransparency = false;
        for (std::size_t p = 0; p < rgb.size() / 3; ++p) {
            const int a = expected[p * 4 + 3];
            sawTransparency = sawTransparency || a < 255;
            for (int c = 0; c < 3; ++c) {
                // Integer blending over white, with 127 added to round to the nearest value.
                // Colour 200 at alpha 128 gives (25600 + 32385 + 127) / 255 = 227. Alpha 255
                // leaves the colour unchanged and alpha 0 gives 255.
                const int want = (expected[p * 4 + std::size_t(c)] * a + 255 * (255 - a) + 127) / 255;
                QCOMPARE(int(rgb[p * 3 + std::size_t(c)]), want);
            }
        }
        // Checks the fixture itself: a row meant to be transparent must hold a pixel below alpha
        // 255, or the blending above would have been tested on opaque pixels alone.
        QCOMPARE(sawTransparency, transparent);
    }

    // A reduced picture is scaled by libwebp on decode: the rows are its
    // scaled decode, exactly.
    void scaledOnDecode_data() {
        QTest::addColumn<bool>("isLossless");
        QTest::addColumn<int>("alpha");
        QTest::newRow("lossy") << false << 255;
        QTest::newRow("lossy with alpha") << false << -1;
        QTest::newRow("lossless") << true << 255;
    }
    void scaledOnDecode() {
        QFETCH(bool, isLossless);
        QFETCH(int, alpha);
        const std::string bytes = encodeWebp(pattern(96, 64, alpha), isLossless ? lossless() : lossy(85));
        const auto path = at("scaled.webp");
        writeBytes(path, bytes);
        // 96 x 64 to 30 x 20 keeps the 3 : 2 shape. The reference is asked for the same size, so
        // the comparison can be exact even for lossy data.
        const Bytes rows = decodeAll(path, imaging::Alpha::Keep, 30, 20);
        QCOMPARE(rows, libwebpRgba(bytes, 30, 20));
        // Larger than the picture: the full decode, resampled by the one path.
        const Bytes larger = decodeAll(path, imaging::Alpha::Keep, 192, 128);
        // There is no libwebp reference for this path, so just the amount of data is checked:
        // 98304 bytes.
        QCOMPARE(larger.size(), std::size_t(192 * 128 * 4));
    }

    // A picture taller than the decoder's first pieces, read a few rows at a
    // time: every row arrives, and matches the whole decode.
    void largeStreamed() {
        const std::string bytes = encodeWebp(pattern(700, 900), lossy(95));
        QVERIFY(bytes.size() > 256 * 1024); // more than one piece of the file
        const auto path = at("large.webp");
        writeBytes(path, bytes);
        // The pattern is opaque here, so dropping alpha from the reference gives the same bytes as
        // composing over white.
        QCOMPARE(decodeAll(path, imaging::Alpha::OverWhite), dropAlpha(libwebpRgba(bytes)));
    }

    // An embedded ICC profile is converted to sRGB as lcms2 converts it.
    void iccProfileConverted() {
        const Bytes profile = wideProfile();
        const QImage image = pattern(16, 16);
        const auto path = at("profiled.webp");
        // Lossless storage leaves the profile conversion as the sole source of change, so the
        // pixels before conversion are known exactly.
        writeBytes(path, encodeWebp(image, withMetadata(profile, {})));
        const Bytes decoded = decodeAll(path, imaging::Alpha::OverWhite);
        const Bytes stored = dropAlpha(rgbaOf(image));
        const Bytes expected = throughProfile(profile, stored);
        // One step per channel is allowed for rounding between the two conversions.
        QVERIFY2(worstDifference(decoded, expected) <= 1,
                 qPrintable(QString::number(worstDifference(decoded, expected))));
        QVERIFY(decoded != stored); // the profile did something
    }

    // The EXIF chunk's orientation: the upright size from the header, the
    // picture turned once.
    void exifOrientation_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("animated");
        QTest::newRow("6, still") << 6 << false;
        QTest::newRow("3, still") << 3 << false;
        QTest::newRow("2, still") << 2 << false;
        QTest::newRow("8, animated") << 8 << true;
    }
    void exifOrientation() {
        QFETCH(int, orientation);
        QFETCH(bool, animated);
        // Stored 6 x 4: the left half red, the right half blue.
        QImage stored(6, 4, QImage::Format_RGBA8888);
        stored.fill(kRed);
        for (int y = 0; y < 4; ++y) {
            for (int x = 3; x < 6; ++x) {
                stored.setPixelColor(x, y, kBlue);
            }
        }
        // Used as it stands by the still rows; the animated row replaces it with a container
        // assembled by hand.
        std::string bytes = encodeWebp(stored, withMetadata({}, exifWithOrientation(orientation)));
        if (animated) {
            // The frame and the EXIF chunk of the still, as an animation.
            const std::string exifChunk = chunk("EXIF", [&] {
                const Bytes exif = exifWithOrientation(orientation);
                return std::string(exif.begin(), exif.end());
            }());
            // Without its 12-byte RIFF header, the still's image chunk can serve as the data of an
            // animation frame.
            const std::string frameBitstream = encodeWebp(stored, lossless()).substr(12);
            // The ANMF header is 16 bytes: x and y offset, width and height minus one and
            // duration, 24 bits each, then a flag byte. The offsets stay 0, so the 6 x 4 frame
            // fills the canvas.
            std::string anmf(16, '\0');
            putLe24(anmf, 6, 5); // width - 1
            putLe24(anmf, 9, 3); // height - 1
            putLe24(anmf, 12, 100);
            // The two flags announce the animation and the EXIF chunk, which follows the frames as
            // the container format orders it.
            bytes = riff(vp8x(0x02 | 0x08, 6, 4) + chunk("ANIM", std::string(6, '\0')) +
                         chunk("ANMF", anmf + frameBitstream) + exifChunk);
        }
        const auto path = at("turned.webp");
        writeBytes(path, bytes);
        const imaging::PictureHeader header = imaging::readHeader(path);
        QCOMPARE(header.orientation, orientation);
        // Orientations 5 to 8 exchange the axes, so the stored 6 x 4 picture is reported as 4 x 6.
        // The values 2 and 3 keep the size.
        const bool swap = orientation >= 5;
        QCOMPARE(header.width, swap ? 4u : 6u);
        QCOMPARE(header.height, swap ? 6u : 4u);
        const QImage upright = [&] {
            const Bytes rgb = decodeAll(path, imaging::Alpha::OverWhite);
            QImage image(int(header.width), int(header.height), QImage::Format_RGB888);
            for (int y = 0; y < image.height(); ++y) {
                // Copied row by row because QImage pads its scan lines to four bytes: 6 pixels
                // take 18 bytes of data but 20 in the image, while decodeAll() returns packed
                // rows.
                std::memcpy(image.scanLine(y), rgb.data() + std::size_t(y) * header.width * 3,
                            header.width * 3);
            }
            return image;
        }();
        // The stored picture is turned by Qt, whose positive angles run clockwise: 90 degrees for
        // 6, 270 for 8 and 180 for 3. The last branch serves orientation 2, a left-to-right
        // mirror. Both images are RGB888 so that they compare equal.
        const QImage expected = stored.convertToFormat(QImage::Format_RGB888)
                                    .transformed(orientation == 6   ? QTransform().rotate(90)
                                                 : orientation == 8 ? QTransform().rotate(270)
                                                 : orientation == 3 ? QTransform().rotate(180)
                                                                    : QTransform().scale(-1, 1));
        QCOMPARE(upright, expected);
    }

    // Content decides: a WebP named ".jpg" is read as a WebP.
    void contentNotName() {
        const auto path = at("downloaded.jpg");
        writeBytes(path, encodeWebp(solid(8, 8, kGreen), lossless()));
        QCOMPARE(imaging::readHeader(path).format, imaging::Format::Webp);
        const Bytes rgb = decodeAll(path, imaging::Alpha::OverWhite);
        // Index 1 is the green channel of the first pixel; the lossless fixture makes an exact
        // match possible.
        QCOMPARE(int(rgb[1]), kGreen.green());
    }

    // Broken and hostile files are refused with a reason, naming the file.
    void refusals_data() {
        QTest::addColumn<Maker>("make");
        QTest::addColumn<QString>("reason"); // a piece of the message; empty: any reason
        const auto still = [] { return encodeWebp(pattern(64, 48), lossy(90)); };
        QTest::newRow("cut short") << Maker([=] {
            const std::string b = still();
            // The RIFF size still states the full length, so the container check finds the
            // mismatch before any decoding.
            return b.substr(0, b.size() / 2);
        }) << QString::fromUtf8("RIFF 数据超出文件末尾");
        QTest::newRow("cut short, sizes made to agree") << Maker([=] {
            std::string b = still();
            b.resize(b.size() / 2);
            // Both size fields are rewritten to fit the shorter file, so the container looks
            // consistent and the truncation shows in the bitstream alone. Half of a 1000-byte file
            // would get 500 - 8 = 492 here and 500 - 20 = 480 for the chunk.
            putLe32(b, 4, std::uint32_t(b.size() - 8));
            putLe32(b, 16, std::uint32_t(b.size() - 20));
            return b;
        }) << QString();
        QTest::newRow("a chunk past the RIFF data") << Maker([=] {
            std::string b = still();
            // Offset 16 is the size of the first chunk, after the 12-byte RIFF header and the
            // four-character code. The RIFF size stays correct, so the chunk alone overruns.
            putLe32(b, 16, le32(b, 16) + 100);
            return b;
        }) << QString::fromUtf8("WebP 数据块超出文件末尾");
        QTest::newRow("no image header first")
            << Maker([=] { return riff(chunk("JUNK", "abcd") + chunksOf(still())); })
            << QString::fromUtf8("第一个数据块不是图像头");
        QTest::newRow("extended, no image data")
            << Maker([] { return riff(vp8x(0, 10, 10) + chunk("EXIF", "II*")); })
            << QString::fromUtf8("WebP 中没有图像数据");
        QTest::newRow("animated, no frame")
            << Maker([] { return riff(vp8x(0x02, 10, 10) + chunk("ANIM", std::string(6, '\0'))); })
            << QString::fromUtf8("WebP 中没有图像数据");
        // 16384 x 16385 is 268451840 pixels. Both sides fit the 24-bit fields, so it is the
        // product that must be refused.
        QTest::newRow("canvas over the pixel limit")
            << Maker([=] { return riff(vp8x(0, 16384, 16385) + chunksOf(still())); })
            << QString::fromUtf8("图片像素过多");
        QTest::newRow("canvas that does not match its picture")
            << Maker([=] { return riff(vp8x(0, 200, 100) + chunksOf(still())); }) << QString();
        QTest::newRow("a first frame outside its canvas") << Maker([] {
            const std::string frameBitstream = encodeWebp(solid(10, 10, kRed), lossless()).substr(12);
            std::string anmf(16, '\0');
            // Frame offsets are stored halved, so 5 means 10, and 10 + 10 = 20 passes the right
            // edge of the 12-pixel canvas.
            putLe24(anmf, 0, 5); // x offset 10
            putLe24(anmf, 6, 9);
            putLe24(anmf, 9, 9);
            return riff(vp8x(0x02, 12, 12) + chunk("ANIM", std::string(6, '\0')) +
                        chunk("ANMF", anmf + frameBitstream));
        }) << QString();
        QTest::newRow("garbage bitstream") << Maker([] {
            // The explicit length of 10 keeps the zero bytes in the literal; without it the string
            // would end at the first one.
            return riff(chunk("VP8 ", std::string("\x10\x02\x00\x9d\x01\x2a\x08\x00\x08\x00", 10) +
                                          std::string(200, '\x5a')));
        }) << QString();
        QTest::newRow("metadata over the limit") << Maker([=] {
            // The size is derived from the reader's own constant, so this row stays over the limit
            // if that constant changes.
            return riff(vp8x(0, 64, 48) +
                        chunk("EXIF", std::string(imaging::kMaxWebpMetadataBytes + 2, 'x')) +
                        chunksOf(still()));
        }) << QString::fromUtf8("附加信息超过");
        QTest::newRow("empty") << Maker([] { return std::string("RIFF\0\0\0\0WEBP", 12); })
                               << QString::fromUtf8("WebP");
    }
    void refusals() {
        QFETCH(Maker, make);
        QFETCH(QString, reason);
        const auto path = at("broken.webp");
        writeBytes(path, make());
        QString message;
        // Only PictureError is caught, so another exception type fails the test. If nothing is
        // thrown, the message stays empty and the prefix check below fails.
        try {
            decodeAll(path, imaging::Alpha::Keep);
        } catch (const imaging::PictureError& error) {
            message = QString::fromUtf8(error.what());
        }
        QVERIFY2(message.startsWith(QString::fromUtf8("无法读取图片：") +
                                    QString::fromStdString(imaging::displayPath(path))),
                 qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
    }

    // The merge saved as WebP: lossy at the quality asked for, the gaps
    // transparent as for PNG.
    void mergeToWebp() {
        const auto red = writePicture(at("red.png"), {Kind::Png, 40, 30, kRed});
        const auto blue = at("blue.webp");
        writeBytes(blue, encodeWebp(solid(20, 30, kBlue), lossy(95)));
        const std::vector<std::filesystem::path> list{red, blue};
        std::vector<std::size_t> sizes;
        for (const int quality : {50, 100}) {
            merge::MergedCopy copy;
            merge::MergeToStream(list, {.layout = merge::Layout::Horizontal, .gap = 4, .quality = quality},
                                 merge::kMimeWebp, copy);
            const std::string bytes(copy.begin(), copy.end());
            QVERIFY(bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP");
            const QImage image = decodeWebp(bytes);
            // 40 + 4 + 20 pixels wide. Red fills columns 0 to 39, the gap 40 to 43 and blue 44 to
            // 63, which places the three sample points below.
            QCOMPARE(image.size(), QSize(64, 30));
            QVERIFY(closeTo(image.pixel(10, 10), kRed, 12));
            QVERIFY(closeTo(image.pixel(55, 15), kBlue, 12));
            QCOMPARE(qAlpha(image.pixel(42, 15)), 0); // the gap
            sizes.push_back(bytes.size());
        }
        // Differing sizes for quality 50 and 100 show that the option reaches the encoder.
        QVERIFY(sizes[0] != sizes[1]);
    }

    // WebP holds at most 16383 pixels a side: a larger merge is refused
    // before anything is decoded, naming the limit and suggesting PNG.
    void sizeLimit_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("refused");
        QTest::newRow("16383 x 16383") << 16383 << 16383 << false;
        QTest::newRow("16384 wide") << 16384 << 10 << true;
        QTest::newRow("16384 high") << 10 << 16384 << true;
    }
    void sizeLimit() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, refused);
        QString message;
        try {
            // Takes just the two dimensions, so the largest case runs without allocating a
            // picture.
            imaging::checkEncodable(imaging::OutputFormat::Webp, std::uint64_t(width), std::uint64_t(height));
        } catch (const imaging::ImagingError& error) {
            message = QString::fromUtf8(error.what());
        }
        // An empty message means that nothing was thrown, so one comparison covers both the
        // accepted and the refused rows.
        QCOMPARE(!message.isEmpty(), refused);
        if (refused) {
            QVERIFY2(message.contains("16383") && message.contains("PNG"), qPrintable(message));
        }
    }
    void sizeLimitBeforeDecoding() {
        // 8200 + 2 + 8200 pixels: over the limit. The second file's
        // header is whole but its data is cut: decoding it would fail with
        // another message.
        const std::string whole = encodeWebp(pattern(8200, 2), lossless());
        const auto wide = at("wide.webp");
        writeBytes(wide, whole);
        // 40 bytes hold the RIFF header (12), the chunk header (8) and 20 bytes of bitstream. The
        // two sizes set below, 32 and 20, make the container agree with that length.
        std::string cut = whole.substr(0, 40);
        putLe32(cut, 4, std::uint32_t(cut.size() - 8));
        putLe32(cut, 16, std::uint32_t(cut.size() - 20));
        const auto broken = at("wide-cut.webp");
        writeBytes(broken, cut);
        // Proves the precondition: the cut file still yields its width, so the merge can add up
        // 16402 pixels from the headers alone.
        QCOMPARE(imaging::readHeader(broken).width, 8200u);
        const std::vector<std::filesystem::path> list{wide, broken};
        merge::MergedCopy copy;
        QString message;
        try {
            merge::MergeToStream(list, {.layout = merge::Layout::Horizontal, .gap = 2, .quality = 80},
                                 merge::kMimeWebp, copy);
        } catch (const std::exception& error) {
            message = QString::fromUtf8(error.what());
        }
        QVERIFY2(message.contains("16383") && message.contains("PNG"), qPrintable(message));
        // The refusal must come before the first byte is handed to the output.
        QVERIFY(copy.empty());
    }
};

QUILTORA_TEST_GUILESS_MAIN(TestWebp)
#include "test_webp.moc"
