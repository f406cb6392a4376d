// SPDX-License-Identifier: GPL-3.0-or-later
#include "version_text.h"

#include "merge_settings_store.h"
#include "platform/file_version.h"

#include <optional>

namespace quiltora::settings {
namespace {

constexpr const char* kNoVersion = "0.0.0.0";

std::string textOf(const std::optional<platform::FileVersion>& version) {
    // A missing version becomes the fallback text here, so both callers return a well-formed
    // four-part text in every case.
    if (!version) {
        return kNoVersion;
    }
    return formatFileVersion(version->mostSignificant, version->leastSignificant);
}

} // namespace

std::string formatFileVersion(std::uint32_t versionMS, std::uint32_t versionLS) {
    return std::to_string(versionMS >> 16) + '.' + std::to_string(versionMS & 0xFFFFu) + '.' +
           std::to_string(versionLS >> 16) + '.' + std::to_string(versionLS & 0xFFFFu);
}

std::string fileVersionText(const std::filesystem::path& path) {
    return textOf(platform::fileVersion(path));
}

std::string GetVersionText() {
    return textOf(platform::programFileVersion());
}

} // namespace quiltora::settings
