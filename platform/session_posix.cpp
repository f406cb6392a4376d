// SPDX-License-Identifier: GPL-3.0-or-later
#include "session.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace quiltora::platform {
namespace {

// Works out the settings folder and the presence of a display from environment variables, read
// anew on each call; a variable set to empty text counts as unset.
bool environmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

} // namespace

std::filesystem::path userConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        // pw_dir points into storage that getpwuid may reuse, so the path is built from it at
        // once.
        if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
            home = pw->pw_dir;
        }
    }
    return std::filesystem::path(home != nullptr ? home : "/") / ".config";
}

bool displayNamed() {
    return environmentSet("DISPLAY") || environmentSet("WAYLAND_DISPLAY");
}

} // namespace quiltora::platform
