// SPDX-License-Identifier: GPL-3.0-or-later
#include "messages.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QString>
#include <QTranslator>

#include <atomic>

namespace quiltora::imaging {
namespace {

// The command line's translation; merge workers read it while it lives.
std::atomic<const QTranslator*> g_translation{nullptr};

} // namespace

// Only the first entry counts: "en-US" followed by "zh-CN" gives English.
Language languageFor(const QStringList& uiLanguages) {
    if (uiLanguages.isEmpty()) {
        return Language::Chinese;
    }
    const QString first = uiLanguages.front().trimmed();
    // "zh", "zh-CN", "zh_TW.UTF-8", "zh-Hans-CN" ...
    const QString language = first.section(QRegularExpression("[-_.@]"), 0, 0).toLower();
    // "zh_TW.UTF-8" has been cut to "zh" and "C.UTF-8" to "c" by now.
    if (language.isEmpty() || language == "c" || language == "posix" || language == "zh") {
        return Language::Chinese;
    }
    return Language::English;
}

Language userLanguage() {
    return languageFor(QLocale::system().uiLanguages());
}

std::string message(const char* source, std::initializer_list<std::string_view> args) {
    QString translated;
    if (const QTranslator* translation = g_translation.load()) {
        translated = translation->translate("quiltora", source);
    }
    // Reached without a MessageTranslation or when it lacks this text. Qt's lookup hands back the
    // source text itself if it finds no translation.
    if (translated.isEmpty()) {
        translated = QCoreApplication::translate("quiltora", source);
    }
    const std::string text = translated.toStdString();
    // One pass over the text, so that an argument holding "%2" (a file name
    // may) is never taken for a place of its own.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Places have a single digit, so "%10" is read as %1 followed by "0". Working on bytes is
        // fine in UTF-8, where "%" never occurs inside a longer character.
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const auto index = static_cast<std::size_t>(text[i + 1] - '1');
            // A place without an argument is not replaced: the "%" is copied below and its digit
            // on the next turn.
            if (index < args.size()) {
                out += *(args.begin() + index);
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// If no folder has the file, nothing is published and message() keeps using Qt's lookup.
MessageTranslation::MessageTranslation(const std::vector<std::filesystem::path>& folders) {
    for (const std::filesystem::path& folder : folders) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(QStringLiteral("quiltora_en"), QString::fromStdU16String(folder.u16string()))) {
            m_translator = std::move(translator);
            g_translation.store(m_translator.get());
            return;
        }
    }
}

MessageTranslation::~MessageTranslation() {
    // The pointer is withdrawn before m_translator is destroyed, which happens after this body. An
    // object that loaded nothing leaves it alone.
    if (m_translator) {
        g_translation.store(nullptr);
    }
}

} // namespace quiltora::imaging
