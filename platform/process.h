// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The process: its command line, its limits, the console it reports to.
namespace quiltora::platform {

// The command line's arguments after the program's name, in UTF-8 (read
// from the system's UTF-16 command line on Windows, where argv holds the
// ANSI code page's lossy form).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// The running executable's own file (/proc/self/exe, GetModuleFileNameW);
// empty when the system does not say.
std::filesystem::path executablePath();

// Lets the process keep as many files open as the system allows: a
// horizontal merge keeps every picture open at once.
void raiseOpenFileLimit();

// Whether standard error is a terminal (a console on Windows).
bool standardErrorIsTerminal();

// Makes standard output binary (no line-end translation) for pictures
// written to it.
void setBinaryStandardOutput();

// Connects standard output and error to where the user sees them: always
// so here; on Windows a program without a console of its own writes to the
// console it was started from, or to the files or pipes it was given.
// False when there is none: reports must then go to reportInBox.
bool connectStandardStreams();

// Shows `text` in a message box captioned `caption` (on Windows, for a
// program started without a console); writes it to standard error here.
void reportInBox(const std::string& caption, const std::string& text);

} // namespace quiltora::platform
