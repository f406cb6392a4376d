#pragma once

// Windows only: the parts of the shell's print service that tests check on
// their own.

#include "print_service.h"

#include <cstdint>
#include <filesystem>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quiltora::ui {

// ShellExecuteW's shape.
using ShellExecuteFunction = HINSTANCE(WINAPI*)(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                                LPCWSTR directory, INT show);

// The shell print service's work: runs the "print" verb on `path` through
// `execute` (ShellExecuteW in the program) with `owner` as the owner window,
// and turns a refusal into the system's text with the path.
PrintResult shellPrint(const std::filesystem::path& path, NativeWindow owner, ShellExecuteFunction execute);

// The Win32 error that a ShellExecuteW result of 32 or less stands for, as
// ShellExecuteExW would report it. Results above 32 (success) give 0.
std::uint32_t shellExecuteError(std::intptr_t result);

// The system's text for a Win32 error in UTF-8, without its trailing line
// break; "错误 <n>" when the system has no text for it.
std::string systemErrorText(std::uint32_t error);

} // namespace quiltora::ui
