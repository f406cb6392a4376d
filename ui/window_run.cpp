#include "window_run.h"

#include "translations.h"
#include "untMerge.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include <exception>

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

} // namespace

int runWindow(const char* argv0) {
    // Only the program's own path reaches Qt: an argument is a file name,
    // never an option of the toolkit.
    int argc = 1;
    char* argv[] = {const_cast<char*>(argv0), nullptr};
    Application application(argc, argv);
    // Before any window exists, so that every text is created translated.
    const Translations translations;
    TfrmMerger frmMerger;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        frmMerger.move(screen->availableGeometry().center() - frmMerger.rect().center());
    }
    frmMerger.show();
    Application::exec();
    return 0;
}

} // namespace quiltora::ui
