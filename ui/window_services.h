// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/registry.h"
#include "ui/print_service.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QFileDialog;

namespace quiltora::ui {

// What the window takes from outside; tests replace these.
struct WindowServices {
    // Opens the per-user settings store.
    std::function<std::unique_ptr<settings::RegistryStore>()> openSettingsStore;
    // Prints a finished file.
    std::shared_ptr<PrintService> printService;
    // Runs the open dialog; returns the chosen files, none when cancelled.
    std::function<QStringList(QFileDialog&)> runOpenDialog;
    // Runs the save dialog; returns the chosen name, empty when cancelled.
    std::function<QString(QFileDialog&)> runSaveDialog;
    // Shows an error box with this title and text.
    std::function<void(const QString& title, const QString& text)> showError;

    // The real ones: the platform's settings store and printing, modal
    // dialogs, a message box.
    static WindowServices platform();
};

} // namespace quiltora::ui
