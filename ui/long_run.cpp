// SPDX-License-Identifier: GPL-3.0-or-later
#include "long_run.h"

#include "imaging/messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <atomic>
#include <exception>
#include <thread>

namespace quiltora::ui {
namespace {

// Progress updates this often: well within the 100 ms a user reads as live.
constexpr int kUpdateMilliseconds = 50;

// Decides what the event filter may swallow. Shortcut and ShortcutOverride are listed beside the
// key events so that keyboard commands are held back too. Whatever falls to the default, such as
// paint or timer events, passes through and keeps the window alive.
bool isUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

// Marks a run as under way for as long as it lives.
class RunScope {
public:
    // `slot` is a reference to LongRun's own m_monitor, so running() turns true here. Installed on
    // the application object, the filter sees events for the widgets of every window, not just the
    // host's.
    RunScope(merge::MergeMonitor*& slot, merge::MergeMonitor& monitor, QObject* filter)
        : m_slot(slot), m_filter(filter) {
        m_slot = &monitor;
        QCoreApplication::instance()->installEventFilter(m_filter);
    }
    // Runs on an exception as well. The slot must be cleared before the monitor, a local of run(),
    // goes out of scope, or running() and cancel() would work with a dangling pointer.
    ~RunScope() {
        QCoreApplication::instance()->removeEventFilter(m_filter);
        m_slot = nullptr;
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    merge::MergeMonitor*& m_slot;
    QObject* m_filter;
};

} // namespace

LongRun::LongRun(QWidget* host, QObject* parent) : QObject(parent) {
    m_panel = new QWidget(host);
    m_panel->setObjectName("pnlProgress");
    m_panel->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(m_panel);
    layout->setContentsMargins(2, 1, 1, 1);
    layout->setSpacing(2);
    m_bar = new QProgressBar(m_panel);
    m_bar->setObjectName("pbMerge");
    m_bar->setTextVisible(true);
    m_bar->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_bar, 1);
    m_cancel = new QToolButton(m_panel);
    m_cancel->setObjectName("btnCancelMerge");
    m_cancel->setText(QCoreApplication::translate("quiltora::ui::TfrmMerger", "取消"));
    m_cancel->setToolTip(QCoreApplication::translate("quiltora::ui::TfrmMerger", "取消拼图（Esc）"));
    // A click here must not move the keyboard focus, because the window reacts when focus leaves
    // its panels.
    m_cancel->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_cancel);
    m_panel->hide();
    connect(m_cancel, &QToolButton::clicked, this, &LongRun::cancel);
    m_panel->setAccessibleName(QCoreApplication::translate("quiltora::ui::TfrmMerger", "拼图进度"));
    m_panel->setAccessibleDescription(
        QCoreApplication::translate("quiltora::ui::TfrmMerger", "拼图较久时显示进度和取消按钮"));
    m_bar->setAccessibleName(QCoreApplication::translate("quiltora::ui::TfrmMerger", "拼图进度"));
    m_bar->setAccessibleDescription(
        QCoreApplication::translate("quiltora::ui::TfrmMerger", "已完成的图片数和总数"));
    m_cancel->setAccessibleName(QCoreApplication::translate("quiltora::ui::TfrmMerger", "取消拼图"));
    m_cancel->setAccessibleDescription(
        QCoreApplication::translate("quiltora::ui::TfrmMerger", "停止正在进行的拼图（Esc）"));

    // Single shot: run() stops it at the end, so work shorter than progressDelay never shows the
    // panel.
    m_showTimer = new QTimer(this);
    m_showTimer->setSingleShot(true);
    connect(m_showTimer, &QTimer::timeout, this, &LongRun::showProgress);
    m_updateTimer = new QTimer(this);
    m_updateTimer->setInterval(kUpdateMilliseconds);
    connect(m_updateTimer, &QTimer::timeout, this, &LongRun::updateProgress);
}

LongRun::~LongRun() = default;

// Waits in a nested event loop. An exception that left the worker's function would terminate the
// program, so it is stored and rethrown here on the caller's thread.
void LongRun::run(const std::function<void(merge::MergeMonitor&)>& work, bool cancellable) {
    // The nested loop still delivers timers and queued calls, so one of them can get here during a
    // run. A second run would overwrite m_monitor and m_cancellable.
    if (running()) {
        throw merge::MergeError(
            imaging::message(QT_TRANSLATE_NOOP("quiltora", "内部错误：上一个拼图尚未结束")));
    }
    merge::MergeMonitor monitor;
    std::exception_ptr failure;
    {
        // In place before started() is emitted, so its receivers already find running() true.
        const RunScope scope(m_monitor, monitor, this);
        m_cancellable = cancellable;
        m_cancel->setEnabled(cancellable && !m_cancelFromNowOn);
        // The work is still called, with a monitor cancelled beforehand, so started() and
        // finished() come in pairs for this run too.
        if (cancellable && m_cancelFromNowOn) {
            monitor.cancel();
        }
        m_bar->setRange(0, 0);
        m_showTimer->start(progressDelay);
        Q_EMIT started();
        // The loop and `done` are declared before the worker and so outlive it: the jthread joins
        // at the end of the inner block, while both still exist.
        QEventLoop loop;
        std::atomic<bool> done{false};
        {
            // Quits the loop through its queue, so that a worker that ends
            // before the loop starts is still seen.
            const std::jthread worker([&] {
                try {
                    work(monitor);
                } catch (...) {
                    failure = std::current_exception();
                }
                done = true;
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            });
            loop.exec();
            // The application is quitting under the work: stop it if it can
            // be stopped, then wait for it.
            if (!done) {
                // Goes to the monitor directly, so m_cancellable is not consulted here. The
                // jthread's destructor then waits for the worker.
                monitor.cancel();
            }
        }
        m_showTimer->stop();
        m_updateTimer->stop();
        m_panel->hide();
    }
    // Emitted once the scope has ended, so receivers find running() false, and before the rethrow,
    // so that failed work is reported as well.
    Q_EMIT finished();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Only requests the stop: run() keeps waiting until the work itself ends. The disabled button
// shows that the request was taken, and the next run() sets its state anew.
void LongRun::cancel() {
    if (m_monitor != nullptr && m_cancellable) {
        m_monitor->cancel();
        m_cancel->setEnabled(false);
    }
}

// Nothing here clears the flag again. A run that is not cancellable still goes through to its end.
void LongRun::cancelFromNowOn() {
    m_cancelFromNowOn = true;
    cancel();
}

// The host's size is read at each showing, as it may have changed since the last one. The figures
// are brought up to date before the panel becomes visible.
void LongRun::showProgress() {
    if (!running()) {
        return;
    }
    auto* host = m_panel->parentWidget();
    m_panel->setGeometry(host->rect());
    updateProgress();
    m_panel->show();
    m_panel->raise();
    m_updateTimer->start();
}

// Polls the monitor from the window's thread, so the worker never has to touch a widget.
void LongRun::updateProgress() {
    if (m_monitor == nullptr) {
        return;
    }
    const auto pictures = static_cast<int>(m_monitor->pictures());
    if (pictures == 0) {
        // Not planned yet, or work without pictures to count: busy.
        m_bar->setRange(0, 0);
        return;
    }
    // With 3 of 12 pictures done the range is 0 to 12 and the value 3, so %v/%m reads 3/12.
    m_bar->setRange(0, pictures);
    m_bar->setValue(static_cast<int>(m_monitor->picturesDone()));
    m_bar->setFormat(QCoreApplication::translate("quiltora::ui::TfrmMerger", "拼图中：%v/%m 张"));
}

bool LongRun::eventFilter(QObject* watched, QEvent* event) {
    // Input reaches the widgets through their windows: judged at the widget,
    // so that the cancel button still gets its clicks.
    const bool toWidget = watched->isWidgetType() || event->type() == QEvent::Shortcut;
    // Events for objects that are not widgets, such as the native window, pass here; the same
    // input is judged when it is delivered to a widget.
    if (!running() || !toWidget || !isUserInput(event->type())) {
        return QObject::eventFilter(watched, event);
    }
    // Esc counts whichever widget receives it. It is swallowed even when the work cannot be
    // cancelled and cancel() does nothing.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        cancel();
        return true;
    }
    // Mouse and touch input reaches the cancel button, while its key events fall through and are
    // swallowed like the others.
    if (watched == m_cancel && event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
        return false;
    }
    // Swallowed: no command starts while the work runs.
    return true;
}

} // namespace quiltora::ui
