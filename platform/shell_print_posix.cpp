// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell_print.h"

#include <cerrno>

namespace quiltora::platform {

// Reports no print verb and refuses each print request with ENOTSUP, ignoring both arguments.
bool shellHasPrintVerb() {
    return false;
}

ErrorCode printWithShell(const std::filesystem::path&, NativeWindow) {
    return ENOTSUP;
}

} // namespace quiltora::platform
