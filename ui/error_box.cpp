// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/error_box.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace quiltora::ui {

// Composes an error's title and text and passes both to the callback given at construction, which
// does the showing; an executable named QUILT.bin.exe gives the title "Quilt".
QString errorBoxTitle(const QString& executablePath) {
    const QString name = QFileInfo(executablePath).fileName().section('.', 0, 0);
    return name.isEmpty() ? name : name.left(1) + name.mid(1).toLower();
}

QString errorBoxText(const QString& message) {
    // Compared by character code: "failed" gains a full stop, "failed!" does not.
    if (!message.isEmpty() && message.back() > QChar('.')) {
        return message + ".";
    }
    return message;
}

void ErrorBox::showError(const QString& message) const {
    showText(errorBoxText(message));
}

void ErrorBox::showText(const QString& text) const {
    m_show(errorBoxTitle(QCoreApplication::applicationFilePath()), text);
}

} // namespace quiltora::ui
