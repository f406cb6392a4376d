// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for an application's print command in the print tests:
//   print_probe.exe <report file> <event name> <file to print>
// writes the file it was asked to print, in UTF-8, to the report file and
// then signals the named event the test waits on.
#include <windows.h>

#include <shellapi.h>

#include <memory>
#include <string>
#include <type_traits>

namespace {

struct LocalFreer {
    void operator()(wchar_t** p) const noexcept { ::LocalFree(p); }
};
struct HandleCloser {
    void operator()(HANDLE h) const noexcept { ::CloseHandle(h); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

} // namespace

int main() {
    int argc = 0;
    const std::unique_ptr<wchar_t*, LocalFreer> argv(::CommandLineToArgvW(::GetCommandLineW(), &argc));
    if (!argv || argc != 4) {
        return 2;
    }
    const std::wstring file = argv.get()[3];
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, file.data(), static_cast<int>(file.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, file.data(), static_cast<int>(file.size()), utf8.data(), size, nullptr,
                          nullptr);

    bool written = false;
    {
        const HANDLE raw = ::CreateFileW(argv.get()[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw == INVALID_HANDLE_VALUE) {
            return 3;
        }
        // Closed before the event is set, so the test finds the report whole.
        const UniqueHandle report(raw);
        DWORD n = 0;
        written = ::WriteFile(report.get(), utf8.data(), static_cast<DWORD>(utf8.size()), &n, nullptr) &&
                  n == utf8.size();
    }
    const UniqueHandle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv.get()[2]));
    if (event) {
        ::SetEvent(event.get());
    }
    return written && event ? 0 : 4;
}
