#pragma once

// Windows only: the parts of the shell's print service that tests check on
// their own.

#include <cstdint>
#include <string>

namespace quiltora::ui {

// The Win32 error that a ShellExecuteW result of 32 or less stands for, as
// ShellExecuteExW would report it. Results above 32 (success) give 0.
std::uint32_t shellExecuteError(std::intptr_t result);

// The system's text for a Win32 error in UTF-8, without its trailing line
// break; "错误 <n>" when the system has no text for it.
std::string systemErrorText(std::uint32_t error);

} // namespace quiltora::ui
