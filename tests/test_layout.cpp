// SPDX-License-Identifier: GPL-3.0-or-later
#include "merge/layout.h"
#include "support/test_main.h"

#include <QTest>

using namespace quiltora::merge;

// Runs planMerge on hand-computed cases and compares the plan it returns, or the error it throws,
// with the expected one. No picture is opened: sizes, layout and gap go in, and the shared extent,
// scaled lengths, offsets and canvas size come out. Each data method fills the table that the test
// of the same name reads row by row. The declarations here let the vectors and the layout serve as
// column types, so they stand before the class.
Q_DECLARE_METATYPE(std::vector<PictureSize>)
Q_DECLARE_METATYPE(std::vector<std::uint32_t>)
Q_DECLARE_METATYPE(Layout)

class TestLayout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void plan_data() {
        QTest::addColumn<std::vector<PictureSize>>("sizes");
        QTest::addColumn<Layout>("layout");
        // The gap and single extents are int columns because the rows stream plain int literals;
        // plan() converts them to std::uint32_t before use.
        QTest::addColumn<int>("gap");
        QTest::addColumn<int>("common");
        QTest::addColumn<std::vector<std::uint32_t>>("scaled");
        QTest::addColumn<std::vector<std::uint32_t>>("offsets");
        QTest::addColumn<int>("canvasWidth");
        QTest::addColumn<int>("canvasHeight");

        const auto H = Layout::Horizontal;
        const auto V = Layout::Vertical;
        using S = std::vector<PictureSize>;
        using U = std::vector<std::uint32_t>;
        QTest::newRow("one picture keeps its size")
            << S{{300, 200}} << H << 2 << 200 << U{300} << U{0} << 300 << 200;
        // The smaller height, 50, becomes common. A shrinks to 100*50/100 = 50 wide and B stays
        // 100, so B starts at 50+2 = 52 and the canvas is 52+100 = 152 wide, with no gap after the
        // last picture.
        QTest::newRow("horizontal A 100x100, B 100x50, gap 2")
            << S{{100, 100}, {100, 50}} << H << 2 << 50 << U{50, 100} << U{0, 52} << 152 << 50;
        QTest::newRow("vertical A 100x100, B 100x50, gap 2")
            << S{{100, 100}, {100, 50}} << V << 2 << 100 << U{100, 50} << U{0, 102} << 100 << 152;
        QTest::newRow("gap 0 abuts") << S{{10, 10}, {20, 10}} << H << 0 << 10 << U{10, 20} << U{0, 10} << 30
                                     << 10;
        // 333*500/1000 is 166.5 and is cut to 166, not rounded. The next offset builds on the cut
        // value, so the canvas is 166+10 = 176 wide.
        QTest::newRow("truncation 333x1000 at C=500")
            << S{{333, 1000}, {10, 500}} << H << 0 << 500 << U{166, 10} << U{0, 166} << 176 << 500;
        QTest::newRow("order reversed keeps the canvas")
            << S{{100, 50}, {100, 100}} << H << 2 << 50 << U{100, 50} << U{0, 102} << 152 << 50;
        QTest::newRow("same picture twice")
            << S{{40, 20}, {40, 20}} << H << 5 << 20 << U{40, 40} << U{0, 45} << 85 << 20;
        QTest::newRow("65535 wide with gap 0 fits")
            << S{{65535, 10}} << H << 0 << 10 << U{65535} << U{0} << 65535 << 10;
        // 65000 x 70000 is past 2^32: a 32-bit product would wrap.
        QTest::newRow("64-bit product") << S{{65000, 80000}, {1, 70000}} << H << 0 << 70000 << U{56875, 1}
                                        << U{0, 56875} << 56876 << 70000;
        // 1*10/1000 is cut to 0, yet the picture keeps its entry and its gap: the second one
        // starts at 0+3 and the canvas is 103 wide.
        QTest::newRow("scaled to nothing leaves its gap")
            << S{{1, 1000}, {100, 10}} << H << 3 << 10 << U{0, 100} << U{0, 3} << 103 << 10;
    }

    void plan() {
        QFETCH(std::vector<PictureSize>, sizes);
        QFETCH(Layout, layout);
        QFETCH(int, gap);
        QFETCH(int, common);
        QFETCH(std::vector<std::uint32_t>, scaled);
        QFETCH(std::vector<std::uint32_t>, offsets);
        QFETCH(int, canvasWidth);
        QFETCH(int, canvasHeight);
        const MergePlan p = planMerge(sizes, layout, std::uint32_t(gap));
        QCOMPARE(p.common, std::uint32_t(common));
        QCOMPARE(p.scaled, scaled);
        QCOMPARE(p.offsets, offsets);
        QCOMPARE(p.canvasWidth(), std::uint32_t(canvasWidth));
        QCOMPARE(p.canvasHeight(), std::uint32_t(canvasHeight));
    }

    void limit_data() {
        QTest::addColumn<std::vector<PictureSize>>("sizes");
        QTest::addColumn<int>("gap");
        QTest::addColumn<bool>("fails");
        using S = std::vector<PictureSize>;
        // The limit test adds a gap after the last picture although the canvas leaves it out:
        // 65535+1 exceeds 65535.
        QTest::newRow("65535 with gap 1: the gap after the last picture counts")
            << S{{65535, 10}} << 1 << true;
        QTest::newRow("65535 with gap 0") << S{{65535, 10}} << 0 << false;
        QTest::newRow("two 40000 wide, gap 2") << S{{40000, 100}, {40000, 100}} << 2 << true;
        QTest::newRow("exactly 65535 after the last gap") << S{{32766, 10}, {32766, 10}} << 1 << false;
        // 32767+1+32767+1 = 65536, one more than the limit.
        QTest::newRow("one past") << S{{32767, 10}, {32767, 10}} << 1 << true;
    }

    void limit() {
        QFETCH(std::vector<PictureSize>, sizes);
        QFETCH(int, gap);
        QFETCH(bool, fails);
        try {
            planMerge(sizes, Layout::Horizontal, std::uint32_t(gap));
            // Reached only when planMerge returned, so a row that should fail is caught here, not
            // in the handler.
            QVERIFY(!fails);
        } catch (const MergeError& e) {
            QVERIFY(fails);
            QCOMPARE(QString::fromUtf8(e.what()), QString::fromUtf8("图片大小超出最大限制！"));
        }
    }

    void emptyListFails() {
        try {
            planMerge({}, Layout::Horizontal, 2);
            QFAIL("an empty list must not merge");
        } catch (const MergeError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QString::fromUtf8(kEmptyListMessage));
        }
    }
};

// The class carries Q_OBJECT inside a .cpp file, so the moc output has to be included below it.
QUILTORA_TEST_GUILESS_MAIN(TestLayout)
#include "test_layout.moc"
