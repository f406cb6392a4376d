// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

namespace quiltora::ui {

// The error box's title: the executable's file name up to its first ".",
// every letter after the first in lower case.
QString errorBoxTitle(const QString& executablePath);
// The error box's text: the message, with a full stop added when its last
// character sorts after ".".
QString errorBoxText(const QString& message);

// The window's error box: titled with the running program's name, shown
// through the window's services.
class ErrorBox {
public:
    using Show = std::function<void(const QString& title, const QString& text)>;
    explicit ErrorBox(Show show) : m_show(std::move(show)) {}

    // An error's message, ended as errorBoxText ends it.
    void showError(const QString& message) const;
    // A text shown as it stands.
    void showText(const QString& text) const;

private:
    Show m_show;
};

} // namespace quiltora::ui
