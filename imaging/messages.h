// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>
#include <QtGlobal>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QTranslator;

// The program's own message texts. Each is written in Chinese, marked for
// Qt's translation tools in the context "quiltora" and translated when it is
// raised: the window installs the translation of the user's language, the
// command line a MessageTranslation, so the Chinese text stands where the
// language is Chinese. Texts that come from the system (strerror, a codec's
// own reason) are passed in as arguments and stay as the system gives them.
namespace quiltora::imaging {

enum class Language { Chinese, English };

// The language for a user whose preferred languages are `uiLanguages` (as
// QLocale::uiLanguages() gives them, best first): Chinese when the first is
// Chinese, "C", "POSIX" or none at all, English for every other.
Language languageFor(const QStringList& uiLanguages);

// The language of this process's user, from LANGUAGE, LC_ALL, LC_MESSAGES
// and LANG as Qt reads them; needs no Qt application object.
Language userLanguage();

// The translation of `source` (a QT_TRANSLATE_NOOP("quiltora", ...) text)
// with %1, %2, ... replaced by `args` in order.
std::string message(const char* source, std::initializer_list<std::string_view> args = {});

// The English texts for a process without a Qt application object (the
// command line's runs): while one of these lives, message() translates
// through the file "quiltora_en.qm" it loaded from the first of `folders`
// that has it. Only one may live at a time.
class MessageTranslation {
public:
    explicit MessageTranslation(const std::vector<std::filesystem::path>& folders);
    ~MessageTranslation();
    MessageTranslation(const MessageTranslation&) = delete;
    MessageTranslation& operator=(const MessageTranslation&) = delete;

    bool loaded() const { return m_translator != nullptr; }

private:
    std::unique_ptr<QTranslator> m_translator;
};

} // namespace quiltora::imaging
