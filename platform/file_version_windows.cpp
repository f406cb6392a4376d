// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_version.h"

#include <windows.h>

#include <string>
#include <vector>

namespace quiltora::platform {
namespace {

// The full path of the running program, however long.
std::wstring modulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        // A result that fills the whole buffer may have been cut short.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) {
            return {};
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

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
    const std::wstring path = modulePath();
    if (path.empty()) {
        return std::nullopt;
    }
    return fileVersion(path);
}

} // namespace quiltora::platform
