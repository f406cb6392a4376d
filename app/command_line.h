// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "merge/merger.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

// The command line: which run a list of arguments asks for, and the options
// mode's merge. The batch run of two or more plain arguments is batch.h's.
namespace quiltora::app {

inline constexpr const char* kProgramName = "quiltora";

// Exit codes: a merge failed or an input is not a picture; the command line
// itself is wrong.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct CommandLine {
    enum class Action {
        Window,  // open the window with `pictures` as its first tiles
        Batch,   // the plain batch run over `arguments`
        Merge,   // the options mode's merge of `pictures`
        Help,    // usage on standard output
        Version, // "quiltora <version>" on standard output
        Usage,   // a wrong command line: `error` names what is wrong
    };
    Action action = Action::Window;
    std::vector<std::string> pictures;
    // Arguments the window skips: a single argument that is not a picture.
    std::vector<std::string> skipped;
    std::optional<std::string> output;   // -o; "-" is standard output
    std::optional<std::string> mimeType; // --format, as an output type
    std::optional<merge::Layout> layout;
    std::optional<int> gap;
    std::optional<int> quality;
    std::string error;
};

// Reads the arguments that follow the program's path. A first argument that
// does not begin with "-", or that passes the picture-name test, keeps the
// plain rules: none or one argument opens the window (with that one as its
// tile when it is a picture), two or more are a batch run. Any other first
// argument starts the options mode.
CommandLine parseCommandLine(std::span<const std::string> arguments);

// The usage text of --help, and the line that points to it after a wrong
// command line, in the user's language (imaging::message).
std::string usageText();
std::string usageHint();

// The line a skipped argument gets on standard error.
std::string skipNotice(const std::string& argument);

// Names each of `pictures` that fails the picture-name test on `err`;
// returns whether none did.
bool allArePictures(std::span<const std::string> pictures, std::ostream& err);

// Where the options mode writes without -o: "MergedIMG" with the output
// type's extension in the first picture's folder.
std::string defaultOutputPath(const std::string& firstPicture, const std::string& mimeType);

// The options mode's merge: every input must pass the picture-name test, the
// saved settings fill in the options not given and are never written.
// Writes the picture to the -o file whole or not at all, or to `out` for
// "-o -". Returns the exit code; errors go to `err` as one line each.
int runMerge(const CommandLine& commandLine, std::ostream& out, std::ostream& err, bool errIsTerminal);

// How far a merge has come, as its monitor tells it.
struct Progress {
    std::size_t picturesDone = 0;
    std::size_t pictureCount = 0;
    std::uint64_t rowsDone = 0;
    std::uint64_t rowsTotal = 0;
};

// Draws a merge's progress as one line on a terminal's standard error, once
// the merge has taken longer than `delay`, and wipes the line when the merge
// ends. Draws nothing for a stream that is not a terminal.
class ProgressLine {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    ProgressLine(std::ostream& err, bool isTerminal,
                 std::chrono::milliseconds delay = std::chrono::milliseconds(500),
                 Clock clock = std::chrono::steady_clock::now);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void update(const Progress& progress);
    // Wipes the line, if one was drawn.
    void finish();

    // The line for `progress`: pictures done of all, a bar, the percentage.
    static std::string render(const Progress& progress);

private:
    std::ostream& m_err;
    bool m_enabled;
    std::chrono::milliseconds m_delay;
    Clock m_clock;
    std::chrono::steady_clock::time_point m_start;
    std::string m_last;
    bool m_drawn = false;
};

} // namespace quiltora::app
