// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

// The windowed run: creates the application object and the main window, runs
// the message loop until the window closes, and returns the exit code.
namespace quiltora::ui {

// The line printed when there is no display to open the window on.
inline constexpr const char* kNoDisplayMessage =
    "quiltora: no display to open the window on; to merge without a window: quiltora PICTURE PICTURE... "
    "(see quiltora --help)";

// Opens the window with `pictures` as its first tiles, in order, taken in as
// the open dialog's are. Without a display (none named, or the one named
// cannot be reached) prints kNoDisplayMessage on standard error and returns 1.
int runWindow(const char* argv0, const QStringList& pictures = {});

} // namespace quiltora::ui
