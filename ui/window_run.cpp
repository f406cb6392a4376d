// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_run.h"

#include "translations.h"
#include "untMerge.h"

#include "platform/session.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace quiltora::ui {
namespace {

// The message loop's last error boundary: no exception ever crosses it.
class Application : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const merge::MergeCancelled&) {
            // Cancelled by the user: nothing to report.
        } catch (const std::exception& error) {
            QMessageBox::critical(activeWindow(), errorBoxTitle(applicationFilePath()),
                                  errorBoxText(QString::fromUtf8(error.what())));
        }
        return false;
    }
};

bool displayNamed() {
    // A platform chosen by hand (offscreen, vnc, ...) needs no display.
    return platform::displayNamed() || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

void reportNoDisplay() {
    std::fputs(kNoDisplayMessage, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// While the application object connects to the display, Qt's own messages
// are held back: when the display named cannot be reached Qt ends the
// process from a fatal message, which is replaced by our one line and exit
// code 1. When the connection succeeds the held messages go out as usual.
class DisplayConnectionGuard {
public:
    DisplayConnectionGuard() {
        s_held = &m_held;
        m_previous = qInstallMessageHandler(&hold);
    }
    ~DisplayConnectionGuard() {
        qInstallMessageHandler(m_previous);
        s_held = nullptr;
        for (const auto& [type, context, text] : m_held) {
            const QMessageLogContext replayed(
                context.file.isEmpty() ? nullptr : context.file.constData(), context.line, nullptr,
                context.category.isEmpty() ? nullptr : context.category.constData());
            if (m_previous != nullptr) {
                m_previous(type, replayed, text);
            } else {
                std::fprintf(stderr, "%s\n", qUtf8Printable(text));
            }
        }
    }
    DisplayConnectionGuard(const DisplayConnectionGuard&) = delete;
    DisplayConnectionGuard& operator=(const DisplayConnectionGuard&) = delete;

private:
    struct Context {
        QByteArray file;
        int line = 0;
        QByteArray category;
    };
    struct Held {
        QtMsgType type;
        Context context;
        QString text;
    };

    static void hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtFatalMsg) {
            reportNoDisplay();
            std::_Exit(1);
        }
        if (s_held != nullptr) {
            s_held->push_back(
                {type, {QByteArray(context.file), context.line, QByteArray(context.category)}, text});
        }
    }

    static inline std::vector<Held>* s_held = nullptr;
    std::vector<Held> m_held;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

int runWindow(const char* argv0, const QStringList& pictures) {
    if (!displayNamed()) {
        reportNoDisplay();
        return 1;
    }
    // Only the program's own path reaches Qt: an argument is a file name,
    // never an option of the toolkit.
    int argc = 1;
    char* argv[] = {const_cast<char*>(argv0), nullptr};
    auto guard = std::make_unique<DisplayConnectionGuard>();
    Application application(argc, argv);
    guard.reset();
    // Before any window exists, so that every text is created translated.
    const Translations translations;
    TfrmMerger frmMerger;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        frmMerger.move(screen->availableGeometry().center() - frmMerger.rect().center());
    }
    frmMerger.show();
    if (!pictures.isEmpty()) {
        // Taken in once the loop runs, so that the window is up first.
        QTimer::singleShot(0, &frmMerger, [&frmMerger, pictures] { frmMerger.addPictures(pictures); });
    }
    Application::exec();
    return 0;
}

} // namespace quiltora::ui
