// SPDX-License-Identifier: GPL-3.0-or-later
// The GIF reader: the first frame on its logical screen (transparent
// colour, interlaced rows, frames smaller than the screen or reaching past
// it, local palettes, later frames ignored) against the indices and palettes
// the fixtures were written with, and its refusals of broken and hostile
// files. Fixtures are made with giflib's encoder.
#include "imaging/container_checks.h"
#include "imaging/imaging.h"
#include "support/fixtures.h"
#include "support/test_main.h"
#include "support/web_pictures.h"

#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <functional>

using namespace quiltora;
using namespace quiltora::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Encodes small GIFs in memory, writes them to a temporary folder and reads them back through the
// imaging calls. For good files the expected pixels are worked out separately from the frame's
// indices and palette, then compared with the decoded rows, once with alpha and once over white.
// For bad files a valid GIF is cut or patched byte by byte, and the test looks at the message of
// the exception. Test rows reuse the same file names, so a picture is written anew before it is
// read.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole picture at its own size into tightly packed rows and reports the channel count
// through the last parameter. A failure in the header, the opening or the rows leaves as an
// exception.
Bytes decodeAll(const std::filesystem::path& path, imaging::Alpha alpha, int& channels) {
    const imaging::PictureHeader header = imaging::readHeader(path);
    const auto rows = imaging::openRows(path, header, header.width, header.height, alpha);
    channels = rows->channels();
    const std::size_t row = std::size_t{rows->width()} * static_cast<std::size_t>(rows->channels());
    Bytes out(row * rows->height());
    std::uint32_t y = 0;
    // The band height cycles 1, 2, 3 so that the reader must keep its place between calls of
    // different sizes. The last band is clipped to what is left: 7 rows are read as 1, 2, 3, 1 and
    // 5 rows as 1, 2, 2.
    for (std::uint32_t band = 1; y < rows->height(); band = band % 3 + 1) {
        const std::uint32_t n = std::min(band, rows->height() - y);
        rows->read(n, out.data() + row * y, row);
        y += n;
    }
    return out;
}

const std::vector<QRgb> kPalette = {qRgb(0, 0, 0),     qRgb(220, 30, 30), qRgb(30, 40, 210),
                                    qRgb(30, 180, 60), qRgb(250, 250, 0), qRgb(9, 99, 199)};

// A frame whose every pixel has its own pattern of indices below `colours`.
GifFrame patterned(int left, int top, int width, int height, int colours = 6) {
    GifFrame frame;
    frame.left = left;
    frame.top = top;
    frame.width = width;
    frame.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Row by row from the top left. Pixel (2, 1) gets (6 + 5 + 2) % 6 = 1. The step along
            // a row is 3 + y, so neighbouring rows differ in pattern and a misplaced row can be
            // noticed.
            frame.indices.push_back(std::uint8_t((x * 3 + y * 5 + x * y) % colours));
        }
    }
    return frame;
}

// The screen as the reader should give it, 4 bytes a pixel: the first
// frame's colours, transparent where it leaves the screen uncovered or uses
// its transparent colour.
Bytes screenOf(int width, int height, const GifFrame& frame, const std::vector<QRgb>& global) {
    // Starting from zeros makes uncovered pixels transparent black; the loop below writes only
    // what the frame paints.
    Bytes out(std::size_t(width) * std::size_t(height) * 4, 0);
    // A frame's own palette replaces the global one entirely; the two are not mixed.
    const std::vector<QRgb>& palette = frame.palette.empty() ? global : frame.palette;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const int index = frame.indices[std::size_t(y * frame.width + x)];
            if (index == frame.transparent) {
                continue;
            }
            const QRgb colour =
                std::size_t(index) < palette.size() ? palette[std::size_t(index)] : qRgb(0, 0, 0);
            // The frame's offset is added here, with no bounds check, so width and height must
            // cover the whole frame. For a frame at (3, 2) on a screen 20 wide, the first pixel
            // starts at byte (2 * 20 + 3) * 4 = 172.
            std::uint8_t* p =
                out.data() +
                (std::size_t(frame.top + y) * std::size_t(width) + std::size_t(frame.left + x)) * 4;
            p[0] = std::uint8_t(qRed(colour));
            p[1] = std::uint8_t(qGreen(colour));
            p[2] = std::uint8_t(qBlue(colour));
            p[3] = 255;
        }
    }
    return out;
}

// One good file: the screen size written into it, its frames, and the size the reader should
// report, which differs from the screen only where a frame reaches past it.
struct GifCase {
    int screenWidth = 0;
    int screenHeight = 0;
    std::vector<GifFrame> frames;
    QSize size; // what the reader gives: the screen, widened for a frame past it
};

} // namespace

using Maker = std::function<GifCase()>;
// Lets Qt Test store a maker as a table column and fetch it again. The macro has to stand at
// global scope, outside the unnamed namespace, and after the alias it names.
Q_DECLARE_METATYPE(Maker)

class TestGif : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    std::filesystem::path at(const std::string& name) const {
        return std::filesystem::path(m_dir.path().toStdString()) / name;
    }

private Q_SLOTS:
    void kinds_data() {
        QTest::addColumn<Maker>("make");
        QTest::addColumn<int>("channels"); // with the alpha kept when there is any
        QTest::newRow("one frame covering the screen") << Maker([] {
            return GifCase{13, 7, {patterned(0, 0, 13, 7)}, QSize(13, 7)};
        }) << 3;
        QTest::newRow("a transparent colour") << Maker([] {
            GifFrame frame = patterned(0, 0, 9, 5);
            frame.transparent = 2;
            return GifCase{9, 5, {frame}, QSize(9, 5)};
        }) << 4;
        // Interlacing stores rows 0 and 8, then 4, then 2, 6 and 10, then the odd ones. With 11
        // rows each of the four passes has something to place.
        QTest::newRow("interlaced, heights that end in every pass") << Maker([] {
            GifFrame frame = patterned(0, 0, 5, 11);
            frame.interlaced = true;
            return GifCase{5, 11, {frame}, QSize(5, 11)};
        }) << 3;
        // Only the first pass has a row here; the other three are empty and must not consume data
        // or write anything.
        QTest::newRow("interlaced, one row") << Maker([] {
            GifFrame frame = patterned(0, 0, 4, 1);
            frame.interlaced = true;
            return GifCase{4, 1, {frame}, QSize(4, 1)};
        }) << 3;
        QTest::newRow("a frame smaller than the screen") << Maker([] {
            return GifCase{20, 12, {patterned(3, 2, 8, 5)}, QSize(20, 12)};
        }) << 4;
        QTest::newRow("an interlaced frame smaller than the screen, transparent colour") << Maker([] {
            GifFrame frame = patterned(1, 4, 6, 9);
            frame.interlaced = true;
            frame.transparent = 0;
            return GifCase{10, 16, {frame}, QSize(10, 16)};
        }) << 4;
        QTest::newRow("several frames: the first") << Maker([] {
            GifFrame second = patterned(0, 0, 6, 6, 3);
            // A single index that maps to yellow fills the later frames, so a reader that drew
            // them over the first, or returned the last, would give different pixels.
            std::fill(second.indices.begin(), second.indices.end(), 4);
            return GifCase{6, 6, {patterned(0, 0, 6, 6), second, second}, QSize(6, 6)};
        }) << 3;
        QTest::newRow("a local palette") << Maker([] {
            GifFrame frame = patterned(0, 0, 7, 3, 4);
            // These four colours all differ from the global ones at the same indices, so using the
            // wrong palette changes every pixel. The pattern is limited to 4 indices to match.
            frame.palette = {qRgb(1, 2, 3), qRgb(200, 100, 50), qRgb(0, 255, 128), qRgb(77, 77, 77)};
            return GifCase{7, 3, {frame}, QSize(7, 3)};
        }) << 3;
        QTest::newRow("a frame reaching past the screen widens it") << Maker([] {
            // The frame ends at 2 + 8 = 10 and 1 + 5 = 6, which gives the widened size. Its top
            // row and two left columns stay uncovered, hence the alpha.
            return GifCase{6, 4, {patterned(2, 1, 8, 5)}, QSize(10, 6)};
        }) << 4;
    }
    void kinds() {
        QFETCH(Maker, make);
        QFETCH(int, channels);
        const GifCase c = make();
        const auto path = at("kind.gif");
        writeBytes(path, encodeGif(c.screenWidth, c.screenHeight, kPalette, c.frames));
        const imaging::PictureHeader header = imaging::readHeader(path);
        QCOMPARE(header.format, imaging::Format::Gif);
        QCOMPARE(QSize(int(header.width), int(header.height)), c.size);
        // Uses the expected size and not the declared screen, because screenOf needs room for the
        // whole frame.
        const Bytes expected = screenOf(c.size.width(), c.size.height(), c.frames.front(), kPalette);
        int kept = 0;
        const Bytes rgba = decodeAll(path, imaging::Alpha::Keep, kept);
        // Keeping alpha gives four channels for opaque pictures too; the column from the table is
        // compared only at the end.
        QCOMPARE(kept, 4);
        QCOMPARE(rgba, expected);
        int flat = 0;
        const Bytes rgb = decodeAll(path, imaging::Alpha::OverWhite, flat);
        QCOMPARE(flat, 3);
        for (std::size_t p = 0; p < rgb.size() / 3; ++p) {
            for (std::size_t k = 0; k < 3; ++k) {
                // Alpha in the expected picture is either 0 or 255, so flattening needs no
                // blending: a pixel is plain white or its own colour.
                QCOMPARE(rgb[p * 3 + k], expected[p * 4 + 3] == 0 ? std::uint8_t(255) : expected[p * 4 + k]);
            }
        }
        // Whether the picture has transparency at all.
        bool transparent = false;
        for (std::size_t p = 0; p < expected.size() / 4; ++p) {
            transparent = transparent || expected[p * 4 + 3] == 0;
        }
        // The column tells whether the fixture has a transparent pixel: 4 for yes, 3 for no. The
        // decoded pixels were already found equal to the expected ones, so this holds for them as
        // well.
        QCOMPARE(transparent, channels == 4);
    }

    // Content decides: a GIF named ".png" is read as a GIF.
    void contentNotName() {
        const auto path = at("animation.png");
        writeBytes(path, encodeGif(4, 4, kPalette, {patterned(0, 0, 4, 4)}));
        QCOMPARE(imaging::readHeader(path).format, imaging::Format::Gif);
    }

    void refusals_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason"); // a piece of the message; empty: any reason
        const auto gif = [](const GifCase& c) {
            return QByteArray::fromStdString(encodeGif(c.screenWidth, c.screenHeight, kPalette, c.frames));
        };
        // The base for the damaged files below. Its first 13 bytes are the signature and the
        // screen descriptor, and the low three bits of byte 10 give the size of the colour table:
        // for 8 entries they are 2, so the table takes 3 << 3 = 24 bytes and head is 37.
        const QByteArray good = gif({40, 30, {patterned(0, 0, 40, 30)}, {}});
        // The header and the global colour table.
        const qsizetype head = 13 + (3 << ((good[10] & 7) + 1));
        QTest::newRow("cut in the frame's data")
            << good.left(good.size() - 20) << QString::fromUtf8("GIF 文件不完整");
        // Ten bytes hold the signature, the width and the height, and stop just before the flags.
        QTest::newRow("cut in the header") << good.left(10) << QString::fromUtf8("GIF 文件不完整");
        // The semicolon is the GIF trailer, so the file ends properly but holds no image.
        QTest::newRow("no frame") << good.left(head) + QByteArray(1, ';')
                                  << QString::fromUtf8("GIF 中没有图像");
        QTest::newRow("an unknown block")
            << good.left(head) + QByteArray(1, '\x99') << QString::fromUtf8("GIF 数据块无效");
        // A frame of 65535 x 65535 pixels in a few bytes of data: a bomb.
        QByteArray bomb = good.left(head);
        // An image descriptor at (0, 0) with both sizes 0xFFFF, then a code size of 8, one block
        // of three data bytes, the end of the data and the trailer. The length 17 must be given
        // because the literal contains zero bytes, which would otherwise end it early.
        bomb += QByteArray("\x2C\0\0\0\0\xFF\xFF\xFF\xFF\0\x08\x03\x01\x02\x03\0;", 17);
        QTest::newRow("a frame far larger than its data")
            << bomb << QString::fromUtf8("远超其数据所能表示的范围");
        // The screen: 65535 x 65535, one small frame.
        QByteArray huge = good;
        // Bytes 6 to 9 are the screen's width and height, low byte first. The frame itself stays
        // 40 x 30, so the screen alone has to trigger the refusal.
        huge[6] = '\xFF';
        huge[7] = '\xFF';
        huge[8] = '\xFF';
        huge[9] = '\xFF';
        QTest::newRow("a screen over the pixel limit") << huge << QString::fromUtf8("图片像素过多");
        // Valid blocks, data that is no LZW stream: a code size of 11.
        QByteArray garbage = good.left(head);
        // An 8 x 8 frame whose one data block holds eight equal bytes. GIF allows initial code
        // sizes only up to 8.
        garbage += QByteArray("\x2C\0\0\0\0\x08\0\x08\0\0\x0B\x08", 12) + QByteArray(8, '\xEE') +
                   QByteArray("\0;", 2);
        QTest::newRow("data that is no LZW stream") << garbage << QString();
        QTest::newRow("only the signature") << QByteArray("GIF89a") << QString::fromUtf8("GIF 文件不完整");
    }
    void refusals() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const auto path = at("broken.gif");
        writeBytes(path, bytes.toStdString());
        QString message;
        try {
            int channels = 0;
            // Decoding to the last row matters, since damage in the frame's data may show only
            // once rows are read. If nothing is thrown the message stays empty and the check of
            // its beginning fails.
            decodeAll(path, imaging::Alpha::Keep, channels);
        } catch (const imaging::PictureError& error) {
            message = QString::fromUtf8(error.what());
        }
        // The path is compared in the form displayPath gives it, so the test does not depend on
        // how a path is made printable.
        QVERIFY2(message.startsWith(QString::fromUtf8("无法读取图片：") +
                                    QString::fromStdString(imaging::displayPath(path))),
                 qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
    }
};

QUILTORA_TEST_GUILESS_MAIN(TestGif)
#include "test_gif.moc"
