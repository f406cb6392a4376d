// SPDX-License-Identifier: GPL-3.0-or-later
// The window's print services over the system layer: the words each gives
// for what the system answered, and which one this system uses.
#include "platform/child_process.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/shell_print.h"
#include "support/test_main.h"
#include "ui/print_service.h"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>

using namespace quiltora;

namespace {

// Compares what the print services tell the user with what the system layer answers for the same
// request. The refusal tests first call the system layer directly to learn its error code, then
// expect the service's message to contain the text for that code. For lp, SearchPath changes PATH
// for the length of a test, so that no lp, or only a small script in its place, is found and no
// real job is sent.
std::filesystem::path folderOf(const QTemporaryDir& dir) {
    return platform::pathFromUtf8(dir.path().toStdString());
}

// Sets PATH for the life of the object.
class SearchPath {
public:
    // The old value is stored by the initialiser before the body overwrites PATH; the other way
    // round it would be lost.
    explicit SearchPath(const QByteArray& path) : m_old(qgetenv("PATH")) { qputenv("PATH", path); }
    ~SearchPath() { qputenv("PATH", m_old); }
    // A copy would put PATH back a second time, at the end of its own life.
    SearchPath(const SearchPath&) = delete;
    SearchPath& operator=(const SearchPath&) = delete;

private:
    QByteArray m_old;
};

} // namespace

// The shared folder only supplies path names; no test creates a file in it.
class TestPrintService : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    // A refusal names the file and gives the system's reason.
    void shellRefusalNamesTheFileAndTheReason() {
        const auto path = folderOf(m_dir) / platform::pathFromUtf8("没有 这个.jpg");
        // Called once directly to learn the reason, which differs between systems: a missing file
        // where there is a print verb, no such verb elsewhere.
        const platform::ErrorCode error = platform::printWithShell(path, 0);
        QVERIFY(error != 0);
        const ui::PrintResult result = ui::shellPrintService()->printFile(path, 0);
        QVERIFY(!result.ok);
        QCOMPARE(QString::fromStdString(result.message),
                 QString::fromStdString("无法打印 " + platform::pathToUtf8(path) + "：" +
                                        platform::errorText(error)));
    }

    void lpThatCannotBeStartedIsNamed() {
        const QTemporaryDir empty;
        // With only an empty folder to search, lp cannot be found even on a machine that has it
        // installed.
        const SearchPath path(empty.path().toLocal8Bit());
        const platform::ProgramRun run = platform::runProgram("lp", {});
        QCOMPARE(int(run.outcome), int(platform::ProgramRun::Outcome::NotStarted));
        const ui::PrintResult result = ui::lpPrintService()->printFile(folderOf(m_dir) / "a.jpg", 0);
        QVERIFY(!result.ok);
        QCOMPARE(QString::fromStdString(result.message),
                 QString::fromStdString("无法启动打印程序 lp：" + platform::errorText(run.error)));
    }

    // The system's own service: the print verb where the shell has one, lp
    // elsewhere; the two answer a missing lp differently.
    void platformServiceIsTheSystems() {
        // The empty PATH and the missing file make either service fail without printing, and the
        // differing messages reveal which one was chosen.
        const QTemporaryDir empty;
        const SearchPath path(empty.path().toLocal8Bit());
        const auto file = folderOf(m_dir) / "missing.jpg";
        const ui::PrintResult chosen = ui::platformPrintService()->printFile(file, 0);
        const ui::PrintResult expected = platform::shellHasPrintVerb()
                                             ? ui::shellPrintService()->printFile(file, 0)
                                             : ui::lpPrintService()->printFile(file, 0);
        QCOMPARE(chosen.ok, expected.ok);
        QCOMPARE(QString::fromStdString(chosen.message), QString::fromStdString(expected.message));
    }

#ifndef _WIN32
    // A stand-in lp: what it is given, what it says and how it exits.
    void lpOutcomes_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::newRow("printed") << "exit 0" << true << "";
        QTest::newRow("refused: lp's own words, without the line end")
            << "echo 'lp: Error - No default destination.' >&2\nexit 1" << false
            << "lp: Error - No default destination.";
        // All closing line ends are removed, here "\r\n\n", and words on standard output count as
        // much as those on error output.
        QTest::newRow("refused on standard output")
            << "printf 'lp: out of paper\\r\\n\\n'\nexit 2" << false << "lp: out of paper";
        // With no output to quote, a fixed text is used, so a failure never shows an empty
        // message; an lp killed by a signal gets the same.
        QTest::newRow("refused in silence") << "exit 1" << false << "lp 打印失败";
        QTest::newRow("killed") << "kill -9 $$" << false << "lp 打印失败";
    }
    void lpOutcomes() {
        QFETCH(QString, script);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        const QTemporaryDir bin;
        const std::filesystem::path log = folderOf(bin) / "arguments";
        {
            // The inner block closes the file, so the script is completely written before it is
            // run.
            std::ofstream lp(folderOf(bin) / "lp");
            // Writes its arguments to the log, one per line, before the row's script runs, so they
            // are recorded even when that script kills itself.
            lp << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << log.native() << "'\n"
               << script.toStdString() << "\n";
        }
        // Adds the execute permission, without which the script could not be started as a program.
        std::filesystem::permissions(folderOf(bin) / "lp", std::filesystem::perms::owner_all);
        // The script's folder comes first, so it is found before an installed lp.
        const SearchPath path(bin.path().toLocal8Bit() + ":/usr/bin:/bin");
        // A dash, a space, ';' and '$' in the name would each cause trouble if the path went
        // through a shell or were read as an option.
        const auto file = folderOf(m_dir) / "-名字 带空格;$x.jpg";

        const ui::PrintResult result = ui::lpPrintService()->printFile(file, 0);

        QCOMPARE(result.ok, ok);
        QCOMPARE(QString::fromStdString(result.message), message);
        std::ifstream in(log);
        const std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Exactly two arguments are expected: "--", which ends the options, and the path
        // unchanged.
        QCOMPARE(QString::fromStdString(arguments), QString::fromStdString("--\n" + file.native() + "\n"));
    }
#endif
};

// The moc output included below belongs to the class declared in this .cpp file; Qt Test finds the
// slots through it.
QUILTORA_TEST_GUILESS_MAIN(TestPrintService)
#include "test_print_service.moc"
