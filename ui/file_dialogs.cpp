// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/file_dialogs.h"

#include "imaging/imaging.h"
#include "merge/merger.h"
#include "ui/dialog_popups.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>

namespace quiltora::ui {
namespace {

// The save dialog's filter: display names and patterns alternating, one
// entry for every type the program writes. It is the window's text,
// translated in its context. The open dialog lists every type the program
// reads (imaging::openDialogFilter).
constexpr const char* kSaveFilter = QT_TRANSLATE_NOOP(
    "quiltora::ui::TfrmMerger", "Jpeg图片(*.jpg)|*.jpg|PNG图片(*.png)|*.png|BMP图片(*.bmp)|*.bmp|"
                                "WebP图片(*.webp)|*.webp|TIFF图片(*.tif)|*.tif;*.tiff");

QString windowText(const char* text) {
    return QCoreApplication::translate("quiltora::ui::TfrmMerger", text);
}

// The extension of the first pattern of a name filter such as
// "PNG图片 (*.png)", dot included; empty when it names none.
QString filterExtension(const QString& nameFilter) {
    const qsizetype star = nameFilter.indexOf("*.");
    if (star < 0) {
        return {};
    }
    qsizetype end = star + 2;
    while (end < nameFilter.size() && nameFilter[end].isLetterOrNumber()) {
        ++end;
    }
    return end > star + 2 ? nameFilter.mid(star + 1, end - star - 1) : QString();
}

// "Name|patterns|Name|patterns" as Qt's name filters.
QStringList toNameFilters(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        filters << parts[i] + " (" + patterns.replace(';', ' ') + ")";
    }
    return filters;
}

// A save dialog whose name typed without an extension gets the one of the
// file type chosen, before the dialog checks whether that file exists: the
// file it asks about is the one that would be written.
class SaveDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        setDefaultSuffix(filterExtension(selectedNameFilter()).mid(1));
        QFileDialog::accept();
    }
};

} // namespace

FileDialogs::FileDialogs(QWidget* window, RunOpen runOpen, RunSave runSave)
    : m_window(window), m_runOpen(std::move(runOpen)), m_runSave(std::move(runSave)) {}

QFileDialog* FileDialogs::saveDialog() {
    if (m_save != nullptr) {
        return m_save;
    }
    // The dialog asks before it replaces a file, in the window's language.
    m_save = new SaveDialog(m_window);
    m_save->setObjectName("dlgSave1");
    m_save->setAcceptMode(QFileDialog::AcceptSave);
    m_save->setFileMode(QFileDialog::AnyFile);
    m_save->setNameFilters(toNameFilters(windowText(kSaveFilter)));
    m_save->setOption(QFileDialog::HideNameFilterDetails);
    closeCompletionWithDialog(*m_save);
    return m_save;
}

QFileDialog* FileDialogs::openDialog() {
    if (m_open != nullptr) {
        return m_open;
    }
    m_open = new QFileDialog(m_window);
    m_open->setObjectName("dlgOpen1");
    m_open->setAcceptMode(QFileDialog::AcceptOpen);
    m_open->setFileMode(QFileDialog::ExistingFiles);
    m_open->setNameFilters(toNameFilters(QString::fromStdString(imaging::openDialogFilter())));
    m_open->setOption(QFileDialog::HideNameFilterDetails);
    closeCompletionWithDialog(*m_open);
    return m_open;
}

QStringList FileDialogs::choosePictures() {
    QFileDialog& dialog = *openDialog();
    openInLastFolder(dialog);
    const QStringList files = m_runOpen(dialog);
    if (!files.isEmpty()) {
        rememberFolder(files.front());
    }
    return files;
}

QString FileDialogs::chooseSaveName() {
    QFileDialog& dialog = *saveDialog();
    openInLastFolder(dialog);
    QString name = m_runSave(dialog);
    if (name.isEmpty()) {
        return name;
    }
    rememberFolder(name);
    if (merge::extensionOf(QFileInfo(name).fileName().toStdString()).empty()) {
        name += filterExtension(dialog.selectedNameFilter());
    }
    return name;
}

void FileDialogs::openInLastFolder(QFileDialog& dialog) const {
    // A folder removed since is no place to open in: the dialog keeps its own.
    if (!m_lastFolder.isEmpty() && QFileInfo(m_lastFolder).isDir()) {
        dialog.setDirectory(m_lastFolder);
    }
}

void FileDialogs::rememberFolder(const QString& chosenFile) {
    m_lastFolder = QFileInfo(chosenFile).absolutePath();
}

} // namespace quiltora::ui
