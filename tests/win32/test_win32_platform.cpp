// SPDX-License-Identifier: GPL-3.0-or-later
// The system layer's Windows side that the Qt-based suites cannot reach
// here: starting a program without a shell, the session.
#include "platform/child_process.h"
#include "platform/error.h"
#include "platform/file_version.h"
#include "platform/paths.h"
#include "platform/session.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace quiltora::platform;

namespace {

// Runs real child processes through runProgram and checks the outcome, exit code and captured
// output, then compares the session's folder with what Windows reports. The helper program is
// looked up beside the running test executable, so args_probe.exe has to be in the same folder. It
// echoes its arguments and returns their count, which lets one run show both how they were quoted
// and how the exit code came back.
std::string argsProbe() {
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return pathToUtf8(std::filesystem::path(std::wstring(path, n)).parent_path() / L"args_probe.exe");
}

TEST(RunProgram, EveryArgumentArrivesAsItWasGiven) {
    // Each entry strains the command line's quoting: spaces, an empty argument, quotes, a
    // backslash before the closing quote, non-ASCII text and shell characters. The empty one shows
    // up as two bars in a row: "two words||quote".
    const std::vector<std::string> arguments = {
        "plain", "two words", "", "quote\"inside", "back\\slash", "ends in \\", "\\\"", "汉字 名", "*;&|<>",
    };
    const ProgramRun run = runProgram(argsProbe(), arguments);
    ASSERT_EQ(run.outcome, ProgramRun::Outcome::Ran) << errorText(run.error);
    EXPECT_TRUE(run.exitedNormally);
    EXPECT_EQ(run.exitCode, static_cast<int>(arguments.size()));
    std::string expected;
    for (const std::string& a : arguments) {
        expected += a + "|";
    }
    // Standard output and error both, in the order written.
    EXPECT_EQ(run.output, expected + "!");
    // The probe exits with 9 for these nine arguments, and a nonzero code doesn't count as success
    // even though the program ran normally.
    EXPECT_FALSE(run.succeeded());
}

TEST(RunProgram, NoArgumentsIsSuccess) {
    const ProgramRun run = runProgram(argsProbe(), {});
    EXPECT_TRUE(run.succeeded()) << errorText(run.error);
    EXPECT_EQ(run.output, "!");
}

TEST(RunProgram, TheExitCodeOfAProgramFoundOnThePath) {
    const ProgramRun run = runProgram("cmd.exe", {"/c", "exit", "3"});
    ASSERT_EQ(run.outcome, ProgramRun::Outcome::Ran) << errorText(run.error);
    EXPECT_EQ(run.exitCode, 3);
}

TEST(RunProgram, AProgramThatDoesNotExistIsNotStarted) {
    const ProgramRun run = runProgram("quiltora-no-such-program", {"x"});
    EXPECT_EQ(run.outcome, ProgramRun::Outcome::NotStarted);
    EXPECT_EQ(run.error, static_cast<ErrorCode>(ERROR_FILE_NOT_FOUND)) << errorText(run.error);
}

TEST(Session, TheConfigurationFolderIsTheRoamingApplicationData) {
    const std::filesystem::path folder = userConfigFolder();
    EXPECT_TRUE(folder.is_absolute()) << pathToUtf8(folder);
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << pathToUtf8(folder);
    wchar_t appData[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH);
    // The call returns 0 when the variable is unset and the needed size when the buffer is too
    // small, so only lengths between those bounds mean appData was filled.
    if (n > 0 && n < MAX_PATH) {
        EXPECT_TRUE(std::filesystem::equivalent(folder, std::filesystem::path(std::wstring(appData, n))));
    }
}

TEST(Session, TheDesktopIsTheSessions) {
    EXPECT_TRUE(displayNamed());
}

} // namespace
