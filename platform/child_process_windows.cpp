// SPDX-License-Identifier: GPL-3.0-or-later
#include "child_process.h"
#include "windows_text.h"

#include <algorithm>
#include <memory>
#include <type_traits>

namespace quiltora::platform {
namespace {

// Runs a program to its end with CreateProcessW and gathers what it prints through one pipe. The
// system takes a single command line instead of a list of words, so appendQuoted joins the words
// in a form the child's C runtime splits back unchanged. The parent closes its write end before
// the read loop, then reads to the end, waits for the process and asks for its exit code.
struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// One word of a command line as the C runtime's parser splits it again:
// quoted when it holds a blank or a quote (or is empty), a quote escaped
// with a backslash, and the backslashes before a quote doubled.
void appendQuoted(std::wstring& line, const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += word;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        // Backslashes are only counted here, because the next character decides whether they must
        // be doubled.
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Two for each backslash held back and one to escape the quote: one backslash before a
            // quote becomes 2 * 1 + 1 = 3.
            line.append(2 * backslashes + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    // The closing quote comes next, so trailing backslashes are doubled too. A folder name with a
    // blank that ends in one backslash gets two; with one, the closing quote would be taken as
    // part of the word.
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

} // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments) {
    ProgramRun run;
    // TRUE makes the handles created with this inheritable, which the child needs for its standard
    // handles.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE rawRead = nullptr, rawWrite = nullptr;
    if (!::CreatePipe(&rawRead, &rawWrite, &inheritable, 0)) {
        run.outcome = ProgramRun::Outcome::NoPipe;
        run.error = static_cast<ErrorCode>(::GetLastError());
        return run;
    }
    const UniqueHandle readEnd(rawRead);
    UniqueHandle writeEnd(rawWrite);
    // Only the write end goes to the child.
    ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    const UniqueHandle nothing(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             &inheritable, OPEN_EXISTING, 0, nullptr));

    std::wstring line;
    appendQuoted(line, windows::toUtf16(program));
    for (const std::string& argument : arguments) {
        line += L' ';
        appendQuoted(line, windows::toUtf16(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing.get() != INVALID_HANDLE_VALUE ? nothing.get() : nullptr;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    PROCESS_INFORMATION process{};
    // With no application name given, the system takes the program from the first word of the line
    // and searches for it. The line must be writable, as CreateProcessW may change it.
    const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                          nullptr, nullptr, &startup, &process);
    // Fetched before writeEnd is closed, since a later system call may overwrite the thread's last
    // error.
    const DWORD startError = ::GetLastError();
    // Only the child holds the write end now: reading ends when it does.
    writeEnd.reset();
    if (!started) {
        run.outcome = ProgramRun::Outcome::NotStarted;
        run.error = static_cast<ErrorCode>(startError);
        return run;
    }
    const UniqueHandle child(process.hProcess);
    const UniqueHandle thread(process.hThread);
    char buffer[4096];
    DWORD n = 0;
    // ReadFile fails once the last write end is closed, which ends the loop. Bytes past the limit
    // are read and dropped so that the child never waits on a full pipe.
    while (::ReadFile(readEnd.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
        if (run.output.size() < ProgramRun::kMaxOutput) {
            run.output.append(buffer, std::min<std::size_t>(n, ProgramRun::kMaxOutput - run.output.size()));
        }
    }
    ::WaitForSingleObject(child.get(), INFINITE);
    DWORD code = 0;
    run.exitedNormally = ::GetExitCodeProcess(child.get(), &code) != 0;
    run.exitCode = static_cast<int>(code);
    return run;
}

} // namespace quiltora::platform
