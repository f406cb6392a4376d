// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The version text: four decimal numbers from a fixed file version.

#include <cstdint>
#include <filesystem>
#include <string>

namespace quiltora::settings {

// "a.b.c.d" from the two 32-bit halves of a fixed file version: the high and
// low 16 bits of `versionMS`, then of `versionLS`, in decimal.
std::string formatFileVersion(std::uint32_t versionMS, std::uint32_t versionLS);

// The file version of the file at `path` as text; "0.0.0.0" when the file
// carries none or it cannot be read (always so where files carry none).
std::string fileVersionText(const std::filesystem::path& path);

} // namespace quiltora::settings
