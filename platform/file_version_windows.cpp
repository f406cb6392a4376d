// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_version.h"
#include "process.h"

#include <windows.h>

#include <vector>

namespace quiltora::platform {

// Reads a file's version resource in three steps, each needing the one before: its size, the whole
// block, then the fixed part inside it. The running program's version comes the same way from its
// own path, and a step that fails gives nothing.
std::optional<FileVersion> fileVersion(const std::filesystem::path& path) {
    const std::wstring& file = path.native();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<BYTE> block(size);
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
        return std::nullopt;
    }
    void* fixed = nullptr;
    UINT fixedSize = 0;
    // The path "\" asks for the fixed part. `fixed` then points into `block`, which must outlive
    // it, and the size is checked before a field is read.
    if (!::VerQueryValueW(block.data(), L"\\", &fixed, &fixedSize) || fixed == nullptr ||
        fixedSize < sizeof(VS_FIXEDFILEINFO)) {
        return std::nullopt;
    }
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    if (info->dwSignature != 0xFEEF04BDu) {
        return std::nullopt;
    }
    return FileVersion{info->dwFileVersionMS, info->dwFileVersionLS};
}

std::optional<FileVersion> programFileVersion() {
    const std::filesystem::path path = executablePath();
    if (path.empty()) {
        return std::nullopt;
    }
    return fileVersion(path);
}

} // namespace quiltora::platform
