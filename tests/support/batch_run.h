#pragma once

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

} // namespace quiltora::testing
