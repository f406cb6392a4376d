// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Paths and their UTF-8 form. Paths are bytes here and UTF-16 on Windows;
// the program's texts (command line arguments once read, messages, Qt's
// strings through toUtf8) are UTF-8 on both.
namespace quiltora::platform {

// A path from its UTF-8 form (here: the bytes as they are).
std::filesystem::path pathFromUtf8(std::string_view text);

// A path's UTF-8 form (here: its bytes as they are, which need not be valid
// UTF-8; on Windows unpaired surrogates become U+FFFD).
std::string pathToUtf8(const std::filesystem::path& path);

// Whether `c` ends a folder's part of a path name: '/' here; also '\\' and
// the drive's ':' on Windows.
bool isPathSeparator(char c);

} // namespace quiltora::platform
