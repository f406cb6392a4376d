// SPDX-License-Identifier: GPL-3.0-or-later
#include "translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#ifndef QUILTORA_TRANSLATIONS_FROM_BIN
#define QUILTORA_TRANSLATIONS_FROM_BIN "../share/quiltora/translations"
#endif

namespace quiltora::ui {

QStringList translationFolders() {
    const QString bin = QCoreApplication::applicationDirPath();
    // The ".." is resolved against the executable's folder: with the default define, /opt/q/bin
    // gives /opt/q/share/quiltora/translations.
    return {QDir::cleanPath(bin + "/" + QUILTORA_TRANSLATIONS_FROM_BIN),
            QDir::cleanPath(bin + "/translations")};
}

Translations::Translations(const QLocale& locale) : m_language(languageFor(locale.uiLanguages())) {
    if (m_language == Language::English) {
        install("quiltora_en", translationFolders());
    } else {
        // Qt's own folder, or beside the program where a copy of Qt was
        // shipped with it.
        install("qtbase_zh_CN",
                QStringList{QLibraryInfo::path(QLibraryInfo::TranslationsPath)} + translationFolders());
    }
}

// The application holds plain pointers to the translators, so they are taken out here, before
// m_translators frees them once this body ends.
Translations::~Translations() {
    for (const auto& translator : m_translators) {
        QCoreApplication::removeTranslator(translator.get());
    }
}

// Tries the folders in order and stops at the first that works, so at most one file is installed
// per call. A translator that fails is freed before the next folder is tried.
bool Translations::install(const QString& name, const QStringList& folders) {
    for (const QString& folder : folders) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(name, folder) && QCoreApplication::installTranslator(translator.get())) {
            m_files << translator->filePath();
            // Moving the unique_ptr leaves the QTranslator at its address, so the pointer given to
            // installTranslator() stays valid.
            m_translators.push_back(std::move(translator));
            return true;
        }
    }
    qWarning("Quiltora: translation %s not found in %s", qPrintable(name), qPrintable(folders.join(", ")));
    return false;
}

} // namespace quiltora::ui
