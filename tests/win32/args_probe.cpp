// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for a program the platform layer starts in the process tests:
// writes each argument it was given, in UTF-8 and followed by "|", to its
// standard output, then "!" to its standard error, and exits with the number
// of arguments.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <memory>
#include <string>

namespace {

struct LocalFreer {
    void operator()(wchar_t** p) const noexcept { ::LocalFree(p); }
};

void write(DWORD stream, const std::string& text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

} // namespace

int main() {
    int argc = 0;
    const std::unique_ptr<wchar_t*, LocalFreer> argv(::CommandLineToArgvW(::GetCommandLineW(), &argc));
    if (!argv) {
        return -1;
    }
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const wchar_t* word = argv.get()[i];
        const int length = static_cast<int>(std::wcslen(word));
        const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, word, length, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(bytes), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, word, length, utf8.data(), bytes, nullptr, nullptr);
        out += utf8 + "|";
    }
    write(STD_OUTPUT_HANDLE, out);
    write(STD_ERROR_HANDLE, "!");
    return argc - 1;
}
