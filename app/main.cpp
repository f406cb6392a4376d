#include "app/batch.h"
#include "app/command_line.h"
#include "imaging/imaging.h"
#include "platform/process.h"
#include "settings/merge_settings_store.h"
#include "ui/window_run.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace platform = quiltora::platform;

// Decides the run mode from the command line before any Qt object exists;
// only the window needs a display. Reports go to `err`.
int run(const std::vector<std::string>& arguments, char* program, std::ostream& err) {
    using quiltora::app::CommandLine;
    try {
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
            err << quiltora::app::kProgramName << ": " << commandLine.error << '\n'
                << quiltora::app::kUsageHint << '\n';
            return quiltora::app::kExitUsage;
        default:
            break;
        }
        quiltora::imaging::Runtime imaging(program);
        if (commandLine.action == CommandLine::Action::Batch) {
            return quiltora::app::runBatch(arguments, err);
        }
        if (commandLine.action == CommandLine::Action::Merge) {
            platform::setBinaryStandardOutput();
            return quiltora::app::runMerge(commandLine, std::cout, err, platform::standardErrorIsTerminal());
        }
        for (const std::string& skipped : commandLine.skipped) {
            err << quiltora::app::skipNotice(skipped) << '\n';
        }
        // A name that fails the picture-name test (a file manager's "Open
        // with" on a mixed selection: a folder, a text file) is named here
        // and refused in the window's box, which opens with the others.
        quiltora::app::allArePictures(commandLine.pictures, err);
        QStringList pictures;
        for (const std::string& picture : commandLine.pictures) {
            pictures << QString::fromStdString(picture);
        }
        return quiltora::ui::runWindow(program, pictures);
    } catch (const std::exception& error) {
        err << "Application Error: " << error.what() << '\n';
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    // A program started without a console (a click on Windows) keeps its
    // reports and shows them in one box at the end.
    const bool streams = platform::connectStandardStreams();
    std::ostringstream held;
    std::ostream& err = streams ? static_cast<std::ostream&>(std::cerr) : held;
    int code = 1;
    try {
        code = run(platform::commandLineArguments(argc, argv), argv[0], err);
    } catch (const std::exception& error) {
        err << "Application Error: " << error.what() << '\n';
    }
    if (!streams && !held.str().empty()) {
        platform::reportInBox("Application Error", held.str());
    }
    return code;
}
