#pragma once

// The windowed run: creates the application object and the main window, runs
// the message loop until the window closes, and returns the exit code.
namespace quiltora::ui {

int runWindow(const char* argv0);

} // namespace quiltora::ui
