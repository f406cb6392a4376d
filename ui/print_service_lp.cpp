// SPDX-License-Identifier: GPL-3.0-or-later
#include "print_service.h"

#include "imaging/messages.h"
#include "platform/child_process.h"
#include "platform/paths.h"

namespace quiltora::ui {
namespace {

// Runs `lp -- <path>` directly, without a shell, and reports its own error
// text when it fails.
class LpPrintService final : public PrintService {
public:
    // lp shows nothing: it needs no owner.
    PrintResult printFile(const std::filesystem::path& path, NativeWindow /*owner*/) override {
        // The "--" ends lp's options, so a path that begins with a dash is still read as a file
        // name.
        const platform::ProgramRun run = platform::runProgram("lp", {"--", platform::pathToUtf8(path)});
        switch (run.outcome) {
        // NoPipe and NotStarted return at once with the text for run.error; lp's output is read
        // only after Ran.
        case platform::ProgramRun::Outcome::NoPipe:
            return {false, imaging::message(QT_TRANSLATE_NOOP("quiltora", "无法启动打印：%1"),
                                            {platform::errorText(run.error)})};
        case platform::ProgramRun::Outcome::NotStarted:
            return {false, imaging::message(QT_TRANSLATE_NOOP("quiltora", "无法启动打印程序 lp：%1"),
                                            {platform::errorText(run.error)})};
        case platform::ProgramRun::Outcome::Ran:
            break;
        }
        // Ran alone does not mean printed: succeeded() decides, and the default PrintResult stands
        // for success.
        if (run.succeeded()) {
            return {};
        }
        std::string output = run.output;
        // Only line breaks at the end go, so "lp: failed\r\n" becomes "lp: failed" while breaks
        // inside a longer text stay.
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
            output.pop_back();
        }
        // Tested after the trimming, so output made of nothing but line breaks also gets the
        // fallback text.
        if (output.empty()) {
            output = imaging::message(QT_TRANSLATE_NOOP("quiltora", "lp 打印失败"));
        }
        // lp's words pass unchanged: printFailureText() looks for known phrases in them.
        return {false, output};
    }
};

} // namespace

std::unique_ptr<PrintService> lpPrintService() {
    return std::make_unique<LpPrintService>();
}

std::unique_ptr<PrintService> platformPrintService() {
    if (platform::shellHasPrintVerb()) {
        return shellPrintService();
    }
    return lpPrintService();
}

} // namespace quiltora::ui
