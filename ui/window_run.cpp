#include "window_run.h"

#include "untMerge.h"

#include <QApplication>

namespace quiltora::ui {

int runWindow(const char* argv0) {
    // Only the program's own path reaches Qt: an argument is a file name,
    // never an option of the toolkit.
    int argc = 1;
    char* argv[] = {const_cast<char*>(argv0), nullptr};
    QApplication application(argc, argv);
    TfrmMerger frmMerger;
    frmMerger.show();
    application.exec();
    return 0;
}

} // namespace quiltora::ui
