#include "app/batch.h"
#include "app/command_line.h"
#include "imaging/imaging.h"
#include "settings/merge_settings_store.h"
#include "ui/window_run.h"

#include <QFile>
#include <QStringList>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool standardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) == 1;
#endif
}

} // namespace

// Decides the run mode from the command line before any Qt object exists;
// only the window needs a display.
int main(int argc, char** argv) {
    using quiltora::app::CommandLine;
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        const CommandLine commandLine = quiltora::app::parseCommandLine(arguments);
        switch (commandLine.action) {
        case CommandLine::Action::Help:
            std::cout << quiltora::app::usageText();
            std::cout.flush();
            return std::cout ? 0 : quiltora::app::kExitFailure;
        case CommandLine::Action::Version:
            std::cout << quiltora::app::kProgramName << ' ' << quiltora::settings::GetVersionText() << '\n';
            std::cout.flush();
            return std::cout ? 0 : quiltora::app::kExitFailure;
        case CommandLine::Action::Usage:
            std::cerr << quiltora::app::kProgramName << ": " << commandLine.error << '\n'
                      << quiltora::app::kUsageHint << '\n';
            return quiltora::app::kExitUsage;
        default:
            break;
        }
        quiltora::imaging::Runtime imaging(argv[0]);
        if (commandLine.action == CommandLine::Action::Batch) {
            return quiltora::app::runBatch(arguments, std::cerr);
        }
        if (commandLine.action == CommandLine::Action::Merge) {
#ifdef _WIN32
            _setmode(_fileno(stdout), _O_BINARY);
#endif
            return quiltora::app::runMerge(commandLine, std::cout, std::cerr, standardErrorIsTerminal());
        }
        for (const std::string& skipped : commandLine.skipped) {
            std::cerr << quiltora::app::skipNotice(skipped) << '\n';
        }
        if (!quiltora::app::allArePictures(commandLine.pictures, std::cerr)) {
            return quiltora::app::kExitFailure;
        }
        QStringList pictures;
        for (const std::string& picture : commandLine.pictures) {
            pictures << QFile::decodeName(QByteArray::fromStdString(picture));
        }
        return quiltora::ui::runWindow(argv[0], pictures);
    } catch (const std::exception& error) {
        std::cerr << "Application Error: " << error.what() << '\n';
        return 1;
    }
}
