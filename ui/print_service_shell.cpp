// SPDX-License-Identifier: GPL-3.0-or-later
#include "print_service.h"

#include "platform/error.h"
#include "platform/paths.h"

namespace quiltora::ui {
namespace {

// Hands the file to the "print" verb of its type, as Explorer's Print does:
// the application registered for the type prints it.
class ShellPrintService final : public PrintService {
public:
    PrintResult printFile(const std::filesystem::path& path, NativeWindow owner) override {
        const platform::ErrorCode error = platform::printWithShell(path, owner);
        if (error == 0) {
            return {};
        }
        return {false, "无法打印 " + platform::pathToUtf8(path) + "：" + platform::errorText(error)};
    }
};

} // namespace

std::unique_ptr<PrintService> shellPrintService() {
    return std::make_unique<ShellPrintService>();
}

} // namespace quiltora::ui
