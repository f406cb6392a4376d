#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

// Hands a finished file to the platform's printing: CUPS' `lp` here, the
// shell's "print" verb on Windows. Plain C++, no Qt.
namespace quiltora::ui {

// A native window handle (an HWND on Windows); 0 for none.
using NativeWindow = std::uintptr_t;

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

// The print service of this platform.
std::unique_ptr<PrintService> platformPrintService();

} // namespace quiltora::ui
