// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/messages.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QTranslator;

// The window's language. Its texts are written in Chinese (zh_CN); an English
// translation is used when the user's language is set and is not Chinese.
// Qt's own dialogs and menus follow the same choice.
namespace quiltora::ui {

// The rule is the engine's, so that the command line speaks as the window.
using imaging::Language;
using imaging::languageFor;

// The folders searched for the window's translation files, best first: the
// installed share folder beside the executable's bin folder (the build tree
// mirrors it), then a "translations" folder next to the executable.
QStringList translationFolders();

// Installs the translations for `locale` into the application for as long as
// it lives: the window's own English file and, for Chinese, Qt's own Chinese
// texts (from Qt's translations folder, else from translationFolders()). A translation that cannot be found
// is reported on standard error and its source texts stand.
class Translations {
public:
    explicit Translations(const QLocale& locale = QLocale::system());
    ~Translations();
    Translations(const Translations&) = delete;
    Translations& operator=(const Translations&) = delete;

    Language language() const { return m_language; }
    // The files loaded, in the order they were installed.
    const QStringList& loadedFiles() const { return m_files; }

private:
    bool install(const QString& name, const QStringList& folders);

    Language m_language = Language::Chinese;
    std::vector<std::unique_ptr<QTranslator>> m_translators;
    QStringList m_files;
};

} // namespace quiltora::ui
