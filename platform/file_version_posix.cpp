// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_version.h"

namespace quiltora::platform {

std::optional<FileVersion> fileVersion(const std::filesystem::path&) {
    return std::nullopt;
}

// The build's four-part version, given by CMake.
std::optional<FileVersion> programFileVersion() {
    return FileVersion{QUILTORA_FILE_VERSION_MS, QUILTORA_FILE_VERSION_LS};
}

} // namespace quiltora::platform
