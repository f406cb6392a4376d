// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "merge/merger.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class QProgressBar;
class QTimer;
class QToolButton;
class QWidget;

namespace quiltora::ui {

// Runs the window's long work (merges, thumbnail decodes) on a worker thread
// while the window's thread keeps handling events, so the window repaints
// all the time. The caller waits inside run() as it would for a merge on its
// own thread, so commands still run one after the other: while the work runs,
// every input to the application's widgets is swallowed, except Esc and the
// cancel button, which cancel the work when it may be cancelled. After
// `progressDelay` the progress and the cancel button show over `host`.
class LongRun : public QObject {
    Q_OBJECT
public:
    // `host` is the widget the progress covers while it shows (the status
    // bar's free panel); it stays the parent of the progress controls.
    explicit LongRun(QWidget* host, QObject* parent = nullptr);
    ~LongRun() override;
    LongRun(const LongRun&) = delete;
    LongRun& operator=(const LongRun&) = delete;

    // Runs `work` on a worker and returns once it has finished; rethrows
    // what it threw. `work` gets the monitor that counts its progress and
    // carries the cancel. Throws merge::MergeError when work is already
    // running.
    void run(const std::function<void(merge::MergeMonitor&)>& work, bool cancellable = true);

    bool running() const { return m_monitor != nullptr; }
    // Cancels the running work, when it may be cancelled; nothing otherwise.
    void cancel();
    // Cancels the running work and every later cancellable run as it starts:
    // for a window that is closing, whose command may still have runs to go.
    void cancelFromNowOn();

    // How long work runs before its progress shows.
    std::chrono::milliseconds progressDelay{300};

    QProgressBar* progressBar() const { return m_bar; }
    QToolButton* cancelButton() const { return m_cancel; }

Q_SIGNALS:
    // Work is about to start on the worker; input is already blocked.
    void started();
    // The work has ended, done, failed or cancelled.
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showProgress();
    void updateProgress();

    QWidget* m_panel = nullptr;
    QProgressBar* m_bar = nullptr;
    QToolButton* m_cancel = nullptr;
    QTimer* m_showTimer = nullptr;
    QTimer* m_updateTimer = nullptr;
    merge::MergeMonitor* m_monitor = nullptr;
    bool m_cancellable = false;
    bool m_cancelFromNowOn = false;
};

} // namespace quiltora::ui
