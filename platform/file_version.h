// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// The four-part file version programs carry: in the version resource on
// Windows; elsewhere, where programs carry none, the version this program
// was built as.
namespace quiltora::platform {

// A fixed file version as the version resource holds it: the first two parts
// in the high and low 16 bits of `mostSignificant`, the last two in
// `leastSignificant`.
struct FileVersion {
    std::uint32_t mostSignificant = 0;
    std::uint32_t leastSignificant = 0;
};

// The file version in the version resource of the file at `path`; nothing
// when the file has none or it cannot be read (always nothing off Windows).
std::optional<FileVersion> fileVersion(const std::filesystem::path& path);

// The running program's file version: its version resource on Windows,
// nothing when it has none; elsewhere the version it was built as.
std::optional<FileVersion> programFileVersion();

} // namespace quiltora::platform
