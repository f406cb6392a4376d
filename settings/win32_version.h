#pragma once

// Windows only: the version text from a program file's version resource.

#include <cstdint>
#include <filesystem>
#include <string>

namespace quiltora::settings {

// "a.b.c.d" from the two 32-bit halves of a fixed file version: the high and
// low 16 bits of `versionMS`, then of `versionLS`, in decimal.
std::string formatFileVersion(std::uint32_t versionMS, std::uint32_t versionLS);

// The FILEVERSION of the file at `path`; "0.0.0.0" when the file has no
// version resource or it cannot be read.
std::string fileVersionText(const std::filesystem::path& path);

} // namespace quiltora::settings
