// SPDX-License-Identifier: GPL-3.0-or-later
// The row path and the PNG writer checked against libvips as an
// independent implementation: JPEGs turned as libvips' autorot turns them,
// and PNG output read back by libvips' own PNG loader.
#include "imaging/imaging.h"
#include "imaging/png_writer.h"
#include "support/fixtures.h"
#include "support/rows.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <thread>

using namespace quiltora;
using namespace quiltora::testing;

class TestKernelsVips : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::filesystem::path at(const char* name) const {
        return std::filesystem::path(m_dir.path().toStdString()) / name;
    }

private Q_SLOTS:
    // JPEGs are turned as libvips' autorot turns them (the eXIf chunk of a
    // PNG, which libvips' saver does not write, is covered with the PNG reader).
    void orientationMatchesLibvips_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QColor>("topLeft"); // upright, from the EXIF definitions
        const QColor red(220, 30, 30), blue(30, 40, 210), green(30, 180, 60), yellow(240, 220, 40);
        const QColor corner[] = {red, blue, yellow, green, red, green, yellow, blue};
        for (int o = 1; o <= 8; ++o) {
            QTest::newRow(qPrintable(QString("orientation %1").arg(o))) << o << corner[o - 1];
        }
    }
    void orientationMatchesLibvips() {
        QFETCH(int, orientation);
        QFETCH(QColor, topLeft);
        // Four quadrants of different colours, stored 48 x 32.
        const auto block = [](double r, double g, double b) {
            return vips::VImage::black(24, 16).new_from_image({r, g, b}).cast(VIPS_FORMAT_UCHAR);
        };
        const vips::VImage upper = block(220, 30, 30).join(block(30, 40, 210), VIPS_DIRECTION_HORIZONTAL);
        const vips::VImage lower = block(30, 180, 60).join(block(240, 220, 40), VIPS_DIRECTION_HORIZONTAL);
        vips::VImage quad =
            upper.join(lower, VIPS_DIRECTION_VERTICAL)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        quad.set(VIPS_META_ORIENTATION, orientation);
        // A file of its own per row: libvips keeps loaded files by name.
        const auto path = at(QString("quad-%1.jpg").arg(orientation).toStdString().c_str());
        quad.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 95));
        const imaging::PictureHeader header = imaging::readHeader(path);
        QCOMPARE(int(header.orientation), orientation);
        const vips::VImage upright = vips::VImage::new_from_file(path.c_str()).autorot();
        QCOMPARE(std::uint32_t(upright.width()), header.width);
        QCOMPARE(std::uint32_t(upright.height()), header.height);
        for (const int divisor : {1, 2}) {
            const auto w = header.width / std::uint32_t(divisor), h = header.height / std::uint32_t(divisor);
            const vips::VImage reference =
                divisor == 1 ? upright
                             : upright.resize(1.0 / divisor,
                                              vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
            std::size_t bytes = 0;
            std::unique_ptr<void, decltype(&g_free)> data(reference.write_to_memory(&bytes), &g_free);
            const auto* p = static_cast<const std::uint8_t*>(data.get());
            const std::vector<std::uint8_t> expected(p, p + bytes);
            const auto rows = readAll(*imaging::openRows(path, header, w, h, imaging::Alpha::OverWhite));
            QCOMPARE(rows.size(), expected.size());
            // Same decoder at full size; different filters when scaled, and
            // the quadrant edges are where they differ.
            const int difference = maxDifference(rows, expected);
            QVERIFY2(difference <= (divisor == 1 ? 2 : 40), qPrintable(QString::number(difference)));
            QVERIFY2(closeTo(qRgb(rows[0], rows[1], rows[2]), topLeft, 12),
                     qPrintable(QString("%1 %2 %3").arg(rows[0]).arg(rows[1]).arg(rows[2])));
        }
    }

    // PNG output decodes back to exactly the rows written: one piece and
    // several, compressed inline and on other threads.
    void pngDecodesBackExactly_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("threads");
        QTest::newRow("small, one piece") << 31 << 17 << false;
        QTest::newRow("several pieces") << 700 << 600 << false;
        QTest::newRow("several pieces on threads") << 700 << 600 << true;
        QTest::newRow("one pixel") << 1 << 1 << true;
    }
    void pngDecodesBackExactly() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, threads);
        auto pixels = pattern(width, height, 4, 5);
        // Some transparency, and flat runs as in gaps.
        for (std::size_t i = 3; i < pixels.size() - imaging::kRowPadding; i += 4) {
            pixels[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 0 : (i % 3 == 0 ? 128 : 255));
        }
        std::vector<std::thread> workers;
        imaging::PngWriter::Submit submit;
        if (threads) {
            submit = [&](std::function<void()> task) { workers.emplace_back(std::move(task)); };
        }
        std::vector<std::uint8_t> bytes;
        {
            imaging::PngWriter writer(-1, &bytes, width, height, 4, submit);
            const std::size_t row = static_cast<std::size_t>(width) * 4;
            for (int y = 0; y < height; y += 3) {
                const int n = std::min(3, height - y);
                writer.writeRows(n, pixels.data() + row * y, row);
            }
            writer.finish();
        }
        for (auto& w : workers) {
            w.join();
        }
        if (width * height * 4 > int(imaging::PngWriter::kPieceBytes)) {
            QVERIFY(workers.size() > 1 || !threads);
        }
        const vips::VImage decoded =
            vips::VImage::pngload_source(vips::VSource::new_from_memory(bytes.data(), bytes.size()));
        QCOMPARE(decoded.width(), width);
        QCOMPARE(decoded.height(), height);
        QCOMPARE(decoded.bands(), 4);
        std::size_t size = 0;
        std::unique_ptr<void, decltype(&g_free)> data(decoded.write_to_memory(&size), &g_free);
        QCOMPARE(size, static_cast<std::size_t>(width) * height * 4);
        QVERIFY(std::memcmp(data.get(), pixels.data(), size) == 0);
    }
};

QUILTORA_TEST_GUILESS_MAIN(TestKernelsVips)
#include "test_kernels_vips.moc"
