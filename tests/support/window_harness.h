// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One way for the window suites to build a window over stand-in services.

#include "settings/merge_settings_store.h"
#include "settings/reg_file.h"
#include "ui/untMerge.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>

namespace quiltora::testing {

// Stand-in services for the window: the settings in a `.reg` file of the
// suite's own, both dialogs answered from the fields below (the open dialog
// counted, the folder each one opened in recorded), the error boxes
// recorded, printing through `printService` (the platform's when null).
struct WindowHarness {
    std::filesystem::path settingsFile;
    QStringList errors;
    QStringList openAnswer;
    QString saveAnswer;
    // When set, plays the user at the save dialog instead of saveAnswer.
    std::function<QString(QFileDialog&)> atSaveDialog;
    int openDialogs = 0;
    QStringList openedIn; // "open:<folder>" or "save:<folder>"
    std::shared_ptr<ui::PrintService> printService;

    ui::WindowServices services() {
        ui::WindowServices s = ui::WindowServices::platform();
        s.openSettingsStore = [this] {
            return std::make_unique<settings::RegFileStore>(settingsFile, settings::kSettingsKeyName);
        };
        s.runOpenDialog = [this](QFileDialog& dialog) {
            ++openDialogs;
            openedIn << "open:" + dialog.directory().absolutePath();
            return openAnswer;
        };
        s.runSaveDialog = [this](QFileDialog& dialog) {
            openedIn << "save:" + dialog.directory().absolutePath();
            return atSaveDialog ? atSaveDialog(dialog) : saveAnswer;
        };
        s.showError = [this](const QString&, const QString& text) { errors << text; };
        if (printService) {
            s.printService = printService;
        }
        return s;
    }

    enum class Show { Exposed, Active };

    // A window over services(), shown and waited for until it is exposed
    // (or active, for the keyboard). A window that does not get there fails
    // the running test.
    std::unique_ptr<ui::TfrmMerger> makeWindow(Show show = Show::Exposed) {
        auto w = std::make_unique<ui::TfrmMerger>(services());
        w->show();
        if (show == Show::Active) {
            w->activateWindow();
            if (!QTest::qWaitForWindowActive(w.get())) {
                QTest::qFail("the window did not become active", __FILE__, __LINE__);
            }
        } else if (!QTest::qWaitForWindowExposed(w.get())) {
            QTest::qFail("the window was not exposed", __FILE__, __LINE__);
        }
        return w;
    }
};

} // namespace quiltora::testing
