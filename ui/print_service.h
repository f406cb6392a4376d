// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/shell_print.h"

#include <filesystem>
#include <memory>
#include <string>

// Hands a finished file to the platform's printing: the shell's "print" verb
// where the system has one (Windows), CUPS' `lp` elsewhere. The system's
// calls are platform/'s; these services only word their outcome.
namespace quiltora::ui {

// A native window handle (an HWND on Windows); 0 for none.
using NativeWindow = platform::NativeWindow;

struct PrintResult {
    bool ok = true;
    // The platform's own words when it could not print, for a message box.
    std::string message;
};

class PrintService {
public:
    virtual ~PrintService() = default;
    // Prints the file at `path`; never throws. Whatever the platform shows
    // on the way (a print dialog, an error) is owned by the window `owner`.
    virtual PrintResult printFile(const std::filesystem::path& path, NativeWindow owner) = 0;
};

// Runs `lp -- <path>` and reports lp's own words when it fails.
std::unique_ptr<PrintService> lpPrintService();

// Hands the file to the shell's "print" verb and reports the system's
// reason with the path when the shell refuses.
std::unique_ptr<PrintService> shellPrintService();

// The print service of this platform: the shell's where it has a print verb,
// else lp.
std::unique_ptr<PrintService> platformPrintService();

} // namespace quiltora::ui
