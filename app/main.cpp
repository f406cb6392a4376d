// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/batch.h"
#include "app/command_line.h"
#include "imaging/imaging.h"
#include "imaging/messages.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "settings/merge_settings_store.h"
#include "ui/window_run.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace platform = quiltora::platform;
namespace imaging = quiltora::imaging;

// The command line speaks the window's language: the English texts when the
// user's language is set and is not Chinese, found where the window finds
// them, without a Qt application object.
void translateCommandLine(std::optional<imaging::MessageTranslation>& translation, std::ostream& err) {
    if (imaging::userLanguage() != imaging::Language::English) {
        return;
    }
    const std::filesystem::path bin = platform::executablePath().parent_path();
    const std::vector<std::filesystem::path> folders{
        (bin / QUILTORA_TRANSLATIONS_FROM_BIN).lexically_normal(), bin / "translations"};
    translation.emplace(folders);
    if (!translation->loaded()) {
        err << "Quiltora: translation quiltora_en not found in " << platform::pathToUtf8(folders[0]) << ", "
            << platform::pathToUtf8(folders[1]) << '\n';
    }
}

// Decides the run mode from the command line before any Qt object exists;
// only the window needs a display. Reports go to `err`.
int run(const std::vector<std::string>& arguments, char* program, std::ostream& err) {
    using quiltora::app::CommandLine;
    try {
        std::optional<imaging::MessageTranslation> translation;
        translateCommandLine(translation, err);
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
                << quiltora::app::usageHint() << '\n';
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
        // The window chooses and installs its own translations.
        translation.reset();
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
