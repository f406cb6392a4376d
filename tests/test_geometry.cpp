// SPDX-License-Identifier: GPL-3.0-or-later
#include "collection/strip_geometry.h"
#include "support/test_main.h"
#include "ui/preview_geometry.h"

#include <QTest>

using namespace quiltora;

// Checks the layout arithmetic of the tile strip and of the preview against fixed pixel values,
// with no window involved. Each test is driven by the table built in the _data method before it,
// and a row gives the input next to the expected coordinates. The expected numbers include the
// rounding, so a change in how a division is rounded can fail a row by one pixel.
class TestGeometry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void strip_data() {
        QTest::addColumn<int>("tiles");
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("lefts");
        QTest::newRow("0") << 0 << 506 << QList<int>{};
        QTest::newRow("1") << 1 << 506 << QList<int>{6};
        QTest::newRow("3") << 3 << 506 << QList<int>{6, 118, 230};
        // Four tiles and two buttons make six places, 570 wide. The rows with up to three tiles
        // share the width 506, and the left edges step by 112 from 6.
        QTest::newRow("4") << 4 << 570 << QList<int>{6, 118, 230, 342};
        QTest::newRow("5") << 5 << 684 << QList<int>{6, 118, 230, 342, 454};
    }
    void strip() {
        QFETCH(int, tiles);
        QFETCH(int, width);
        QFETCH(QList<int>, lefts);
        // The panel holds the tiles and the two tile buttons.
        QCOMPARE(collection::panelWidth(tiles + 2), width);
        for (int k = 0; k < tiles; ++k) {
            QCOMPARE(collection::tilePosition(k), QPoint(lefts[k], 6));
        }
    }

    void tileButtons_data() {
        QTest::addColumn<int>("left");
        QTest::addColumn<QPoint>("deleteAt");
        QTest::addColumn<QPoint>("clearAt");
        // For a tile at (6, 6) both buttons sit 85 right of its left edge; delete is 1 above its
        // top and clear 80 below it.
        QTest::newRow("first tile") << 6 << QPoint(91, 5) << QPoint(91, 86);
        QTest::newRow("second tile") << 118 << QPoint(203, 5) << QPoint(203, 86);
        QTest::newRow("fifth tile") << 454 << QPoint(539, 5) << QPoint(539, 86);
    }
    void tileButtons() {
        QFETCH(int, left);
        QFETCH(QPoint, deleteAt);
        QFETCH(QPoint, clearAt);
        const QRect tile(left, 6, 110, 110);
        QCOMPARE(collection::deleteButtonPosition(tile), deleteAt);
        QCOMPARE(collection::clearButtonPosition(tile), clearAt);
    }

    void fit_data() {
        QTest::addColumn<int>("W");
        QTest::addColumn<int>("H");
        QTest::addColumn<QRect>("fitted");
        // The height is 400 * 511 / 1200 = 170.33, cut to 170, and the top is (287 - 170) / 2 =
        // 58.5, cut to 58.
        QTest::newRow("1200x400 by width") << 1200 << 400 << QRect(0, 58, 511, 170);
        QTest::newRow("100x50 enlarged") << 100 << 50 << QRect(0, 16, 511, 255);
        QTest::newRow("1000x561") << 1000 << 561 << QRect(0, 0, 511, 286);
        QTest::newRow("1022x574 equality takes the height branch") << 1022 << 574 << QRect(0, 0, 511, 287);
        // The exact width here is 430.5 and in the next row 95.67, yet 431 and 95 are expected, so
        // no plain rounding of the width gives both. In both rows the width equals 511 less twice
        // the left edge.
        QTest::newRow("300x200 is 431 wide, not 430") << 300 << 200 << QRect(40, 0, 431, 287);
        QTest::newRow("300x900") << 300 << 900 << QRect(208, 0, 95, 287);
        // 2 * 511 / 1024 is just under 1 and is cut to 0; the rectangle keeps its full width and
        // its middle position.
        QTest::newRow("1024x2 fits in no height") << 1024 << 2 << QRect(0, 143, 511, 0);
        QTest::newRow("zero width fits nowhere") << 0 << 10 << QRect(0, 0, 0, 0);
    }
    void fit() {
        QFETCH(int, W);
        QFETCH(int, H);
        QFETCH(QRect, fitted);
        const ui::FittedRect r = ui::fitPicture(511, 287, std::uint32_t(W), std::uint32_t(H));
        QCOMPARE(QRect(r.x, r.y, r.width, r.height), fitted);
    }
};

QUILTORA_TEST_GUILESS_MAIN(TestGeometry)
#include "test_geometry.moc"
