// SPDX-License-Identifier: GPL-3.0-or-later
#include "paths.h"

namespace quiltora::platform {

// Converts between paths and strings by copying the bytes unchanged, without checking that they
// are valid UTF-8.
std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string pathToUtf8(const std::filesystem::path& path) {
    return path.native();
}

bool isPathSeparator(char c) {
    return c == '/';
}

} // namespace quiltora::platform
