// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

// The user's session: where the user's configuration files go, whether a
// window can be shown.
namespace quiltora::platform {

// The folder for the user's configuration files: $XDG_CONFIG_HOME when it is
// an absolute path, else ".config" in the home folder ($HOME, else the user
// database's entry, else "/"). On Windows the user's roaming application
// data folder ("%APPDATA%"); empty when the system names none.
std::filesystem::path userConfigFolder();

// Whether the session names a display a window can be shown on: $DISPLAY or
// $WAYLAND_DISPLAY set here; always on Windows, where the desktop belongs to
// the session.
bool displayNamed();

} // namespace quiltora::platform
