// SPDX-License-Identifier: GPL-3.0-or-later
#include "session.h"

#include <windows.h>

#include <shlobj.h>

namespace quiltora::platform {

// Asks the shell for the settings folder on each call, and takes a display as given.
std::filesystem::path userConfigFolder() {
    // SHGetFolderPathW takes no buffer size and requires room for MAX_PATH characters.
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) {
        return {};
    }
    return std::filesystem::path(folder);
}

bool displayNamed() {
    return true;
}

} // namespace quiltora::platform
