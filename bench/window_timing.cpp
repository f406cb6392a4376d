// SPDX-License-Identifier: GPL-3.0-or-later
// Times the window's own work on a list of pictures, against the batch run's
// merge of the same list in the same process: an intake (tiles, thumbnails,
// the merge into the in-memory copy and the preview), a layout change to
// one above the other and one back, each against the batch merge in the
// layout it ends in. While the window works, it is asked to repaint every
// 10 ms (as a window being uncovered or resized is); the longest time
// between two of its repaints is reported.
//
//   window_timing PICTURE...   (runs on the offscreen platform)

#include "imaging/imaging.h"
#include "merge/merger.h"
#include "settings/merge_settings_store.h"
#include "settings/reg_file.h"
#include "ui/untMerge.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Records the longest time between two paints of a widget.
class PaintClock : public QObject {
public:
    explicit PaintClock(QWidget* widget) : m_widget(widget) {
        widget->installEventFilter(this);
        m_clock.start();
        m_poke.setInterval(10);
        QObject::connect(&m_poke, &QTimer::timeout, widget, [widget] { widget->update(); });
    }
    void start() {
        m_longest = 0;
        m_last = m_clock.nsecsElapsed();
        m_poke.start();
    }
    // The longest gap since start(), the gap up to now included, in seconds.
    double stop() {
        m_poke.stop();
        return std::max(m_longest, m_clock.nsecsElapsed() - m_last) / 1e9;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_widget && event->type() == QEvent::Paint && m_poke.isActive()) {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        }
        return false;
    }

private:
    QWidget* m_widget;
    QElapsedTimer m_clock;
    QTimer m_poke;
    qint64 m_longest = 0;
    qint64 m_last = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PICTURE...\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    quiltora::imaging::Runtime imaging(argv[0]);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QTemporaryDir dir;
    QStringList pictures;
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i) {
        pictures << QString::fromLocal8Bit(argv[i]);
        paths.emplace_back(argv[i]);
    }
    constexpr int kRounds = 5;
    std::vector<double> batch, batchVertical, intake, toVertical, toHorizontal, paintGaps, checks;
    const auto target = std::filesystem::path(dir.path().toStdString()) / "MergedIMG.jpg";
    for (int round = 0; round <= kRounds; ++round) {
        QElapsedTimer t;
        t.start();
        quiltora::merge::MergeToFile(paths, {}, quiltora::merge::kMimeJpeg, target);
        const double batchSeconds = t.nsecsElapsed() / 1e9;
        t.restart();
        quiltora::merge::MergeToFile(paths, {.layout = quiltora::merge::Layout::Vertical},
                                     quiltora::merge::kMimeJpeg, target);
        const double batchVerticalSeconds = t.nsecsElapsed() / 1e9;

        auto services = quiltora::ui::WindowServices::platform();
        const auto settingsFile = std::filesystem::path(dir.path().toStdString()) / "Tilemoor.reg";
        services.openSettingsStore = [settingsFile] {
            return std::make_unique<quiltora::settings::RegFileStore>(settingsFile,
                                                                      quiltora::settings::kSettingsKeyName);
        };
        services.showError = [](const QString&, const QString& text) {
            std::fprintf(stderr, "error: %s\n", qPrintable(text));
        };
        t.restart();
        for (const auto& path : paths) {
            quiltora::imaging::checkPicture(path);
        }
        const double checkSeconds = t.nsecsElapsed() / 1e9;

        quiltora::ui::TfrmMerger window(services);
        window.show();
        window.rbHeng->click();
        QApplication::processEvents();
        t.restart();
        window.FormDropFiles(pictures);
        QApplication::processEvents();
        const double intakeSeconds = t.nsecsElapsed() / 1e9;
        // Once more, asking for repaints all the time: timed apart, since the
        // repaints take their share of the cores.
        window.muClearClick();
        PaintClock paints(&window);
        paints.start();
        window.FormDropFiles(pictures);
        QApplication::processEvents();
        const double paintGap = paints.stop();
        t.restart();
        window.rbZong->click();
        QApplication::processEvents();
        const double verticalSeconds = t.nsecsElapsed() / 1e9;
        t.restart();
        window.rbHeng->click();
        QApplication::processEvents();
        const double horizontalSeconds = t.nsecsElapsed() / 1e9;
        if (round > 0) { // round 0 warms the caches
            batch.push_back(batchSeconds);
            batchVertical.push_back(batchVerticalSeconds);
            intake.push_back(intakeSeconds);
            toVertical.push_back(verticalSeconds);
            toHorizontal.push_back(horizontalSeconds);
            paintGaps.push_back(paintGap);
            checks.push_back(checkSeconds);
        }
    }
    const double b = median(batch), bv = median(batchVertical), i = median(intake);
    const double v = median(toVertical), h = median(toHorizontal);
    std::printf("batch merge, side by side          %.3f s\n", b);
    std::printf("batch merge, one above the other   %.3f s\n", bv);
    std::printf("window intake                      %.3f s  (%.2fx the batch merge)\n", i, i / b);
    std::printf("  of which checking the files      %.3f s  (checkPicture, one after the other)\n",
                median(checks));
    std::printf("layout change to one above other   %.3f s  (%.2fx its batch merge)\n", v, v / bv);
    std::printf("layout change back to side by side %.3f s  (%.2fx its batch merge)\n", h, h / b);
    std::printf("longest time between repaints      %.3f s  during the intake (median; worst %.3f s)\n",
                median(paintGaps), *std::max_element(paintGaps.begin(), paintGaps.end()));
    return 0;
}
