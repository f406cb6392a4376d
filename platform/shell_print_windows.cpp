// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell_print_windows.h"

#include <shellapi.h>

namespace quiltora::platform {
namespace windows {

ErrorCode printWithShellThrough(ShellExecuteFunction execute, const std::filesystem::path& path,
                                NativeWindow owner) {
    // The owner parents whatever the shell or the handler shows on the way.
    const HINSTANCE instance =
        execute(reinterpret_cast<HWND>(owner), L"print", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Only the number means anything: above 32 is success, otherwise an
    // SE_ERR_* code or a Win32 error below 32.
    const auto result = reinterpret_cast<std::intptr_t>(instance);
    if (result > 32) {
        return 0;
    }
    const std::uint32_t error = shellExecuteError(result);
    return static_cast<ErrorCode>(error != 0 ? error : ERROR_GEN_FAILURE);
}

std::uint32_t shellExecuteError(std::intptr_t result) {
    switch (result) {
    case 0: // out of memory or resources
    case SE_ERR_OOM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_SHARE:
        return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
        return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
        return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND:
        return ERROR_DLL_NOT_FOUND;
    default:
        // The rest are Win32 errors already: ERROR_FILE_NOT_FOUND (2),
        // ERROR_PATH_NOT_FOUND (3), ERROR_ACCESS_DENIED (5), ERROR_BAD_FORMAT
        // (11).
        return result > 32 || result < 0 ? 0 : static_cast<std::uint32_t>(result);
    }
}

} // namespace windows

bool shellHasPrintVerb() {
    return true;
}

ErrorCode printWithShell(const std::filesystem::path& path, NativeWindow owner) {
    return windows::printWithShellThrough(::ShellExecuteW, path, owner);
}

} // namespace quiltora::platform
