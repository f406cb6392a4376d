// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/window_services.h"

#include "settings/merge_settings_store.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace quiltora::ui {

// Fills every member, so a caller can replace single services afterwards; the lambdas capture
// nothing, so the result may outlive this call.
WindowServices WindowServices::platform() {
    WindowServices s;
    s.openSettingsStore = settings::openPlatformStore;
    s.printService = platformPrintService();
    s.runOpenDialog = [](QFileDialog& dialog) {
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
    };
    s.runSaveDialog = [](QFileDialog& dialog) {
        // The emptiness check guards front() below, which is undefined on an empty list.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return QString();
        }
        return dialog.selectedFiles().front();
    };
    s.showError = [](const QString& title, const QString& text) {
        // With no active window the parent is null and the box stands alone; exec() then blocks
        // until it is dismissed.
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    };
    return s;
}

} // namespace quiltora::ui
