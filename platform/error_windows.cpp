// SPDX-License-Identifier: GPL-3.0-or-later
#include "error.h"
#include "windows_text.h"

#include <memory>

namespace quiltora::platform {

// Passes on the calling thread's GetLastError() value and turns such codes into UTF-8 text through
// FormatMessageW.
ErrorCode lastError() {
    return static_cast<ErrorCode>(::GetLastError());
}

std::string errorText(ErrorCode code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // The system allocates the text itself and expects LocalFree to release it; the owner does so
    // on both ways out.
    const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(buffer, &::LocalFree);
    // A code the system has no text for is still reported by its number, unsigned so that a high
    // bit doesn't print as a minus sign.
    if (length == 0 || buffer == nullptr) {
        return "Windows error " + std::to_string(static_cast<unsigned long>(code));
    }
    std::wstring text(buffer, length);
    // The system's texts end in a full stop and a line break.
    while (!text.empty() &&
           (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
        text.pop_back();
    }
    return windows::toUtf8(text);
}

ErrorCode noSpaceError() {
    return ERROR_DISK_FULL;
}

} // namespace quiltora::platform
