// SPDX-License-Identifier: GPL-3.0-or-later
#include "error.h"

#include <cerrno>
#include <cstring>

namespace quiltora::platform {

// Reports errno and its texts through strerror, with ENOSPC as the code for a full device.
ErrorCode lastError() {
    return errno;
}

std::string errorText(ErrorCode code) {
    return std::strerror(code);
}

ErrorCode noSpaceError() {
    return ENOSPC;
}

} // namespace quiltora::platform
