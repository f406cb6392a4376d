// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The system's error codes and their texts.
namespace quiltora::platform {

// A code the system gave for a failed call: errno's values here, those of
// GetLastError() on Windows. 0 means no error.
using ErrorCode = int;

// The calling thread's code for the last call of this layer that failed.
ErrorCode lastError();

// The system's own text for `code`, in UTF-8, without a closing full stop
// or line break.
std::string errorText(ErrorCode code);

// The code for "no space left on the device".
ErrorCode noSpaceError();

} // namespace quiltora::platform
