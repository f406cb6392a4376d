// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/merge_settings_store.h"
#include "settings/reg_file.h"
#include "support/fixtures.h"
#include "support/test_main.h"
#include "support/window_harness.h"
#include "ui/untMerge.h"

#include <QAction>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

// Runs with QT_SCALE_FACTOR=2 (set by CTest): every window has a device
// pixel ratio of 2.
using namespace quiltora;
using namespace quiltora::testing;
using collection::Tile;
using ui::TfrmMerger;

namespace {

// Pixels in `row` of `image` between x0 and x1 that differ from their right
// neighbour by more than half the range in green.
int sharpSteps(const QImage& image, int row, int x0, int x1) {
    int steps = 0;
    for (int x = x0; x < x1; ++x) {
        if (std::abs(qGreen(image.pixel(x, row)) - qGreen(image.pixel(x + 1, row))) > 128) {
            ++steps;
        }
    }
    return steps;
}

// A picture of one-pixel columns, black and white by turns.
std::filesystem::path writeStripes(const std::filesystem::path& path, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int x = 0; x < width; ++x) {
        const QRgb colour = x % 2 == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        for (int y = 0; y < height; ++y) {
            image.setPixel(x, y, colour);
        }
    }
    image.save(QString::fromStdString(path.string()), "PNG");
    return path;
}

} // namespace

class TestSharp : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    WindowHarness m_h;
    QString m_stripes, m_twoTone;

    std::unique_ptr<TfrmMerger> makeWindow(const QStringList& pictures) {
        m_h.openAnswer = pictures;
        return m_h.makeWindow();
    }

private Q_SLOTS:
    void initTestCase() {
        const std::filesystem::path root = m_dir.path().toStdString();
        m_h.settingsFile = root / "config" / "Tilemoor.reg";
        // Exactly the preview pane's 511 x 287 at twice the pixels.
        m_stripes = QString::fromStdString(writeStripes(root / "stripes.png", 1022, 574).string());
        // Red left half, blue right half.
        m_twoTone = QString::fromStdString(
            writeTwoTone(root / "two.png", Kind::Png, 440, 440, kRed, kBlue, false).string());
    }

    void geometryStaysInLogicalPixels() {
        auto w = makeWindow({m_stripes});
        QCOMPARE(w->devicePixelRatioF(), 2.0);
        QCOMPARE(w->size(), QSize(577, 557));
        QCOMPARE(w->img1->geometry(), QRect(1, 1, 511, 287));
        w->btnAddPicClick();
        QCOMPARE(w->tiles().size(), 1);
        QCOMPARE(w->tiles().front()->size(), QSize(110, 110));
        QCOMPARE(w->tiles().front()->pos(), QPoint(6, 6));
        QVERIFY(m_h.errors.isEmpty());
    }

    void previewIsDrawnInTheScreensPixels() {
        auto w = makeWindow({m_stripes});
        w->btnAddPicClick();
        const QImage& preview = w->img1->picture();
        QCOMPARE(preview.size(), QSize(1022, 574));
        QCOMPARE(preview.devicePixelRatio(), 2.0);
        // Every one-pixel column survives: nothing was drawn at half the
        // pixels and enlarged.
        QCOMPARE(sharpSteps(preview, 287, 100, 900), 800);
        // And the control shows the bitmap pixel for pixel.
        const QImage shown = w->img1->grab().toImage();
        QCOMPARE(shown.size(), QSize(1022, 574));
        QCOMPARE(sharpSteps(shown, 287, 100, 900), 800);
        // A single picture shown alone is drawn the same way.
        w->PicClick(w->tiles().front());
        QCOMPARE(w->img1->picture().size(), QSize(1022, 574));
        QCOMPARE(sharpSteps(w->img1->picture(), 287, 100, 900), 800);
        QVERIFY(m_h.errors.isEmpty());
    }

    void thumbnailIsDrawnInTheScreensPixels() {
        auto w = makeWindow({m_twoTone});
        w->btnAddPicClick();
        const QImage& thumbnail = w->tiles().front()->picture();
        QCOMPARE(thumbnail.size(), QSize(220, 220));
        QCOMPARE(thumbnail.devicePixelRatio(), 2.0);
        // The edge between the halves falls between two screen pixels.
        QVERIFY(closeTo(thumbnail.pixel(109, 110), kRed, 2));
        QVERIFY(closeTo(thumbnail.pixel(110, 110), kBlue, 2));
        const QImage shown = w->tiles().front()->grab().toImage();
        QCOMPARE(shown.size(), QSize(220, 220));
        QVERIFY(closeTo(shown.pixel(109, 110), kRed, 2));
        QVERIFY(closeTo(shown.pixel(110, 110), kBlue, 2));
    }

    void glyphsHaveTwiceThePixelsAndTransparentCorners_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("size");
        QTest::newRow("print") << "btnPrint"
                               << "print" << 24;
        QTest::newRow("delete") << "btnDelPic"
                                << "delete" << 32;
        QTest::newRow("clear") << "btnclear"
                               << "clear" << 24;
    }
    void glyphsHaveTwiceThePixelsAndTransparentCorners() {
        QFETCH(QString, button);
        QFETCH(QString, file);
        QFETCH(int, size);
        auto w = makeWindow({});
        auto* tool = w->findChild<QToolButton*>(button);
        QVERIFY(tool != nullptr);
        const QIcon icon = button == "btnPrint" ? w->actPrint->icon() : tool->icon();
        const QImage drawn = icon.pixmap(QSize(size, size), 2.0)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(drawn.size(), QSize(2 * size, 2 * size));
        QCOMPARE(qAlpha(drawn.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(drawn.pixel(2 * size - 1, 2 * size - 1)), 0);
        // The 2x file itself, not the 1x one enlarged.
        const QImage twice = QImage(":/glyphs/" + file + "@2x.png")
                                 .copy(0, 0, 2 * size, 2 * size)
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(drawn.size(), twice.size());
        for (int y = 0; y < twice.height(); ++y) {
            for (int x = 0; x < twice.width(); ++x) {
                QVERIFY2(drawn.pixel(x, y) == twice.pixel(x, y),
                         qPrintable(QString("at %1,%2").arg(x).arg(y)));
            }
        }
        const QImage once =
            QImage(":/glyphs/" + file + ".png").convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(qAlpha(once.pixel(0, 0)), 0);
    }
};

QUILTORA_TEST_WIDGETS_MAIN(TestSharp)
#include "test_sharp.moc"
