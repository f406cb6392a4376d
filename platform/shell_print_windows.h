// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Windows only: the shell's print verb with the call to the shell replaced,
// for tests.

#include "shell_print.h"

#include <windows.h>

#include <cstdint>

namespace quiltora::platform::windows {

// ShellExecuteW's shape.
using ShellExecuteFunction = HINSTANCE(WINAPI*)(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                                LPCWSTR directory, INT show);

// printWithShell's work, done through `execute` (ShellExecuteW in the
// program).
ErrorCode printWithShellThrough(ShellExecuteFunction execute, const std::filesystem::path& path,
                                NativeWindow owner);

// The Win32 error that a ShellExecuteW result of 32 or less stands for, as
// ShellExecuteExW would report it. Results above 32 (success) give 0.
std::uint32_t shellExecuteError(std::intptr_t result);

} // namespace quiltora::platform::windows
