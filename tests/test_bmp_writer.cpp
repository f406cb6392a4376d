// SPDX-License-Identifier: GPL-3.0-or-later
// The row-by-row BMP writer on its own: the header fields, the row padding
// and the bottom-up row order, read back by Qt's BMP reader and by hand;
// the same file from a byte buffer and from a file descriptor (the platform
// layer's), whatever the batches of rows; and its refusals.
#include "imaging/bmp_writer.h"
#include "imaging/imaging.h"
#include "platform/file.h"
#include "platform/replace_file.h"
#include "support/test_main.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace quiltora;
using imaging::BmpWriter;

namespace {

// RGB rows where every pixel differs from its neighbours in each channel, so
// a swapped channel, a flipped or shifted row shows.
std::vector<std::uint8_t> pattern(int width, int height) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            p[0] = static_cast<std::uint8_t>(x * 37 + y * 3);
            p[1] = static_cast<std::uint8_t>(y * 53 + x);
            p[2] = static_cast<std::uint8_t>((x ^ y) * 11 + 7);
        }
    }
    return rgb;
}

std::uint32_t little32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t little16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Writes `rgb` through a writer in batches of `batch` rows (the last one
// shorter), `stride` bytes apart in the source; the rows are copied into a
// wider source when the stride is larger than a row.
void writeAll(BmpWriter& writer, const std::vector<std::uint8_t>& rgb, int width, int height, int batch,
              std::size_t stride) {
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> source(stride * height, 0xEE);
    for (int y = 0; y < height; ++y) {
        std::memcpy(source.data() + stride * y, rgb.data() + row * y, row);
    }
    for (int y = 0; y < height; y += batch) {
        const int n = std::min(batch, height - y);
        writer.writeRows(static_cast<std::uint32_t>(n), source.data() + stride * y, stride);
    }
    writer.finish();
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    QFile file(QString::fromStdString(path));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray all = file.readAll();
        bytes.assign(all.begin(), all.end());
    }
    return bytes;
}

QString errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const imaging::ImagingError& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

class TestBmpWriter : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    // Widths 1-4 give rows of 3, 6, 9 and 12 bytes: 1, 2, 3 and no bytes of
    // padding. Batches of one row, of uneven size and of all rows at once
    // place the rows at the same offsets.
    void fileReadsBackAsWritten_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("batch");
        QTest::addColumn<int>("extraStride");
        QTest::newRow("1 wide, one row per batch") << 1 << 5 << 1 << 0;
        QTest::newRow("2 wide, batches of 2") << 2 << 5 << 2 << 0;
        QTest::newRow("3 wide, all at once") << 3 << 4 << 4 << 0;
        QTest::newRow("4 wide, no padding") << 4 << 3 << 2 << 0;
        QTest::newRow("one row") << 7 << 1 << 1 << 0;
        QTest::newRow("source rows with a wider stride") << 5 << 6 << 4 << 13;
        QTest::newRow("301 x 97 in batches of 16") << 301 << 97 << 16 << 0;
    }
    void fileReadsBackAsWritten() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, batch);
        QFETCH(int, extraStride);
        const auto rgb = pattern(width, height);
        const std::size_t stride =
            static_cast<std::size_t>(width) * 3 + static_cast<std::size_t>(extraStride);

        std::vector<std::uint8_t> memory{1, 2, 3}; // replaced, not appended to
        {
            BmpWriter writer(-1, &memory, width, height);
            writeAll(writer, rgb, width, height, batch, stride);
        }
        const std::string path =
            m_dir.filePath(QStringLiteral("%1.bmp").arg(QTest::currentDataTag())).toStdString();
        {
            platform::ReplacementFile file(path);
            BmpWriter writer(file.fd(), nullptr, width, height);
            writeAll(writer, rgb, width, height, batch, stride);
            file.commit();
        }
        QCOMPARE(readFile(path), memory);

        // The headers, field by field.
        const std::size_t rowBytes = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
        const std::size_t imageBytes = rowBytes * height;
        QCOMPARE(memory.size(), 54 + imageBytes);
        QCOMPARE(memory[0], std::uint8_t('B'));
        QCOMPARE(memory[1], std::uint8_t('M'));
        QCOMPARE(little32(memory, 2), std::uint32_t(memory.size())); // file size
        QCOMPARE(little32(memory, 6), 0u);                           // reserved
        QCOMPARE(little32(memory, 10), 54u);                         // pixel offset
        QCOMPARE(little32(memory, 14), 40u);                         // BITMAPINFOHEADER
        QCOMPARE(little32(memory, 18), std::uint32_t(width));
        QCOMPARE(static_cast<std::int32_t>(little32(memory, 22)), height); // positive: bottom-up
        QCOMPARE(little16(memory, 26), std::uint16_t(1));                  // planes
        QCOMPARE(little16(memory, 28), std::uint16_t(24));                 // bits per pixel
        QCOMPARE(little32(memory, 30), 0u);                                // BI_RGB
        QCOMPARE(little32(memory, 34), std::uint32_t(imageBytes));
        QCOMPARE(little32(memory, 38), 3780u); // 96 dpi
        QCOMPARE(little32(memory, 42), 3780u);
        QCOMPARE(little32(memory, 46), 0u); // no colour table
        QCOMPARE(little32(memory, 50), 0u);

        // The pixels by hand: the last row first, BGR, zero padding.
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* fileRow =
                memory.data() + 54 + rowBytes * static_cast<std::size_t>(height - 1 - y);
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
                const std::uint8_t* q = fileRow + static_cast<std::size_t>(x) * 3;
                if (q[0] != p[2] || q[1] != p[1] || q[2] != p[0]) {
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
                }
            }
            for (std::size_t k = static_cast<std::size_t>(width) * 3; k < rowBytes; ++k) {
                QCOMPARE(fileRow[k], std::uint8_t(0));
            }
        }

        // And through an independent reader.
        QImage decoded;
        QVERIFY(decoded.loadFromData(memory.data(), static_cast<int>(memory.size()), "BMP"));
        QCOMPARE(decoded.size(), QSize(width, height));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
                if (decoded.pixel(x, y) != qRgb(p[0], p[1], p[2])) {
                    QFAIL(qPrintable(QStringLiteral("decoded pixel %1,%2 differs").arg(x).arg(y)));
                }
            }
        }
    }

    void refusals_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("more rows than the picture has") << "extra row" << QString::fromUtf8("超过图片高度");
        QTest::newRow("finished with rows missing") << "missing row" << QString::fromUtf8("缺少 1 行");
        QTest::newRow("descriptor not open for writing") << "read-only" << QString::fromUtf8("无法写入 BMP");
#ifndef _WIN32
        QTest::newRow("a pipe, which cannot take rows at offsets")
            << "pipe" << QString::fromUtf8("无法写入 BMP");
#endif
        QTest::newRow("over 4 GiB") << "too large" << QString::fromUtf8("4 GiB");
    }
    void refusals() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        const int width = 5, height = 4;
        const auto rgb = pattern(width, height + 1);
        const std::size_t stride = static_cast<std::size_t>(width) * 3;
        std::vector<std::uint8_t> memory;
        QString error;
        if (fault == "extra row") {
            BmpWriter writer(-1, &memory, width, height);
            writer.writeRows(height - 1, rgb.data(), stride);
            error = errorOf([&] { writer.writeRows(2, rgb.data(), stride); });
        } else if (fault == "missing row") {
            BmpWriter writer(-1, &memory, width, height);
            writer.writeRows(height - 1, rgb.data(), stride);
            error = errorOf([&] { writer.finish(); });
        } else if (fault == "read-only") {
            const std::string path = m_dir.filePath("read-only.bmp").toStdString();
            std::ofstream(path, std::ios::binary) << "";
            const platform::OpenedFile opened = platform::openForReading(path);
            QVERIFY(opened.file);
            BmpWriter writer(opened.file.get(), nullptr, width, height);
            error = errorOf([&] { writer.writeRows(height, rgb.data(), stride); });
        } else if (fault == "pipe") {
#ifndef _WIN32
            int fds[2];
            QCOMPARE(::pipe(fds), 0);
            BmpWriter writer(fds[1], nullptr, width, height);
            error = errorOf([&] { writer.writeRows(height, rgb.data(), stride); });
            ::close(fds[0]);
            ::close(fds[1]);
#endif
        } else {
            // 24-bit rows of 60000 pixels are 180000 bytes: 23861 of them
            // are just over 4 GiB with the headers.
            error = errorOf([&] { BmpWriter writer(-1, &memory, 60000, 23861); });
            QVERIFY(memory.empty());
        }
        QVERIFY2(error.contains(message), qPrintable(error));
    }
};

QUILTORA_TEST_GUILESS_MAIN(TestBmpWriter)
#include "test_bmp_writer.moc"
