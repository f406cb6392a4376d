// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "error.h"

#include <cstdint>
#include <filesystem>

// The shell's "print" verb: the application the shell has registered for a
// file's type prints it, as Explorer's Print does (Windows).
namespace quiltora::platform {

// A native window handle (an HWND on Windows); 0 for none.
using NativeWindow = std::uintptr_t;

// Whether the system's shell has a print verb; false here, where printing
// goes through a print command instead.
bool shellHasPrintVerb();

// Hands the file at `path` to its type's print verb, with `owner` as the
// owner of whatever the shell or the application shows on the way. 0 when
// the shell took it, else the system's reason (without a print verb, the
// code for "not supported").
ErrorCode printWithShell(const std::filesystem::path& path, NativeWindow owner);

} // namespace quiltora::platform
