// SPDX-License-Identifier: GPL-3.0-or-later
#include "process.h"
#include "windows_text.h"

#include <shellapi.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <memory>
#include <string>

namespace quiltora::platform {
namespace {

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// Texts are UTF-8; the console shows them so while the program runs and
// gets its own code page back at the end.
void useUtf8Console() {
    static const struct Restore {
        UINT page = ::GetConsoleOutputCP();
        Restore() { ::SetConsoleOutputCP(CP_UTF8); }
        ~Restore() { ::SetConsoleOutputCP(page); }
    } restore;
}

} // namespace

std::filesystem::path executablePath() {
    // The buffer grows until the whole path fits (long paths exceed MAX_PATH).
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            return std::filesystem::path(path);
        }
        if (path.size() >= 32768) {
            return {};
        }
        path.resize(path.size() * 2);
    }
}

std::vector<std::string> commandLineArguments(int, char**) {
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) {
        return {};
    }
    const std::unique_ptr<wchar_t*, decltype(&::LocalFree)> owned(words, &::LocalFree);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(windows::toUtf8(words[i]));
    }
    return arguments;
}

// The C runtime's own table of open files is the limit here; there is
// nothing to raise.
void raiseOpenFileLimit() {}

bool standardErrorIsTerminal() {
    return isConsole(::GetStdHandle(STD_ERROR_HANDLE));
}

void setBinaryStandardOutput() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
}

bool connectStandardStreams() {
    // Files, pipes or a console handed over by whoever started the program.
    const HANDLE given = ::GetStdHandle(STD_ERROR_HANDLE);
    if (given != nullptr && given != INVALID_HANDLE_VALUE && ::GetFileType(given) != FILE_TYPE_UNKNOWN) {
        if (isConsole(given)) {
            useUtf8Console();
        }
        return true;
    }
    // A window program started from a console gets none: write to that
    // console.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) {
        return false;
    }
    if (std::freopen("CONOUT$", "w", stderr) == nullptr) {
        return false;
    }
    std::freopen("CONOUT$", "w", stdout);
    useUtf8Console();
    return true;
}

void reportInBox(const std::string& caption, const std::string& text) {
    ::MessageBoxW(nullptr, windows::toUtf16(text).c_str(), windows::toUtf16(caption).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

} // namespace quiltora::platform
