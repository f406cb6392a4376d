// SPDX-License-Identifier: GPL-3.0-or-later
#include "paths.h"
#include "windows_text.h"

namespace quiltora::platform {

// Converts between UTF-8 texts and UTF-16 paths; with ':' as a separator, the name in "C:a.png"
// starts after the drive.
std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(windows::toUtf16(text));
}

std::string pathToUtf8(const std::filesystem::path& path) {
    return windows::toUtf8(path.native());
}

bool isPathSeparator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

} // namespace quiltora::platform
