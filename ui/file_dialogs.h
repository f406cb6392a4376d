// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QFileDialog;
class QWidget;

namespace quiltora::ui {

// The window's two file dialogs, their filters and the folder both open in.
class FileDialogs {
public:
    using RunOpen = std::function<QStringList(QFileDialog&)>;
    using RunSave = std::function<QString(QFileDialog&)>;

    // The dialogs are children of `window`, made when first asked for: a
    // dialog lists the folder it opens in, which in a folder of thousands of
    // files costs seconds at start-up and at exit. `runOpen` and `runSave`
    // show them (modal dialogs in the program, stand-ins in tests).
    FileDialogs(QWidget* window, RunOpen runOpen, RunSave runSave);

    QFileDialog* openDialog();
    QFileDialog* saveDialog();

    // The pictures chosen in the open dialog; none when it was cancelled.
    QStringList choosePictures();
    // The name chosen in the save dialog, with the extension of the chosen
    // file type added when it has none; empty when it was cancelled.
    QString chooseSaveName();

    // The folder both dialogs open in: the one last chosen in either, kept
    // with the settings; empty until one is known.
    QString lastFolder() const { return m_lastFolder; }
    void setLastFolder(const QString& folder) { m_lastFolder = folder; }

private:
    void openInLastFolder(QFileDialog& dialog) const;
    void rememberFolder(const QString& chosenFile);

    QWidget* m_window = nullptr;
    QFileDialog* m_open = nullptr;
    QFileDialog* m_save = nullptr;
    RunOpen m_runOpen;
    RunSave m_runSave;
    QString m_lastFolder;
};

} // namespace quiltora::ui
