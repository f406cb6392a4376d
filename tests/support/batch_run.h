// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/messages.h"
#include "support/fixtures.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <filesystem>

// The batch run of the real executable through QProcess: its exit code,
// standard error and output, with the settings read from a folder of the
// test's own and no display.
namespace quiltora::testing {

struct BatchRun {
    int exitCode = -1;
    QString err;
    QString out;
};

inline BatchRun runBatch(const QString& program, const QStringList& arguments,
                         const std::filesystem::path& configHome, const QString& workingDir) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", toQString(configHome));
    // A server with no display: nothing of the window may be needed.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    // The C locale scripts run in: the program speaks Chinese (on Windows
    // the system's language decides; see programText).
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
        env.remove(name);
    }
    env.insert("LANG", "C");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workingDir);
    p.start(program, arguments);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    // Windows programs end their text lines with CR LF.
    QString err = QString::fromUtf8(p.readAllStandardError()).replace("\r\n", "\n");
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, err,
            QString::fromUtf8(p.readAllStandardOutput())};
}

// What the program run by runBatch prints for one of its texts (`source`, as
// the code writes it, with its %1 ... left in place). Here that is the text
// itself: runBatch runs it in the C locale. On Windows the user's language
// decides, for the program as for this process.
inline QString programText(const char* source) {
#if defined(Q_OS_WIN)
    if (imaging::userLanguage() == imaging::Language::English) {
        const imaging::MessageTranslation english({std::filesystem::path(QUILTORA_TRANSLATIONS_DIR)});
        return QString::fromStdString(imaging::message(source));
    }
#endif
    return QString::fromUtf8(source);
}

// The line the program prints for an argument the batch run skips.
inline QString skipNoticeOf(const QString& argument) {
    const QString reason = programText("%1：不是 .jpg、.jpeg、.png 或 .bmp 文件").replace("%1", argument);
    return "quiltora: " + programText("已跳过 %1").replace("%1", reason) + "\n";
}

// The line for a skipped argument of a type the options mode reads: it says
// how to include the file.
inline QString readableSkipNoticeOf(const QString& argument) {
    return "quiltora: " +
           programText(
               "已跳过 %1：批处理只接受 .jpg、.jpeg、.png 和 .bmp 文件；要包括它，请用选项模式：quiltora -- "
               "a.heic b.webp")
               .replace("%1", argument) +
           "\n";
}

} // namespace quiltora::testing
