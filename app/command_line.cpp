#include "command_line.h"

#include "app/batch.h"
#include "platform/paths.h"
#include "settings/merge_settings_store.h"

#include <charconv>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>

namespace quiltora::app {
namespace {

CommandLine usageError(std::string message) {
    CommandLine result;
    result.action = CommandLine::Action::Usage;
    result.error = std::move(message);
    return result;
}

bool startsOptions(const std::string& argument) {
    return argument.starts_with('-') && !merge::isAcceptedPictureName(argument);
}

std::optional<int> wholeNumber(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
        value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> mimeTypeForFormat(std::string_view format) {
    if (format == "jpeg") {
        return merge::kMimeJpeg;
    }
    if (format == "png") {
        return merge::kMimePng;
    }
    if (format == "bmp") {
        return merge::kMimeBmp;
    }
    return std::nullopt;
}

std::string extensionFor(const std::string& mimeType) {
    if (mimeType == merge::kMimePng) {
        return ".png";
    }
    if (mimeType == merge::kMimeBmp) {
        return ".bmp";
    }
    return ".jpg";
}

// The options mode: options and pictures in any order, "--" ends the
// options.
CommandLine parseOptions(std::span<const std::string> arguments) {
    CommandLine result;
    result.action = CommandLine::Action::Merge;
    bool open = false;
    bool mergeOption = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument == "-" || !argument.starts_with('-')) {
            result.pictures.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // "--name=value" or "--name value"; "-o value" for the short form.
        std::string name = argument;
        std::optional<std::string> attached;
        if (const auto eq = argument.find('='); argument.starts_with("--") && eq != std::string::npos) {
            name = argument.substr(0, eq);
            attached = argument.substr(eq + 1);
        }
        const auto value = [&]() -> std::optional<std::string> {
            if (attached) {
                return attached;
            }
            if (i + 1 < arguments.size()) {
                return arguments[++i];
            }
            return std::nullopt;
        };
        const bool takesValue = name == "-o" || name == "--output" || name == "--format" || name == "--gap" ||
                                name == "--quality";
        if (!takesValue && attached) {
            if (name == "-h" || name == "--help" || name == "--version" || name == "--open" ||
                name == "--horizontal" || name == "--vertical") {
                return usageError("option '" + name + "' takes no value");
            }
            return usageError("unknown option '" + name + "'");
        }
        if (name == "-h" || name == "--help") {
            result.action = CommandLine::Action::Help;
            return result;
        }
        if (name == "--version") {
            result.action = CommandLine::Action::Version;
            return result;
        }
        if (name == "--open") {
            open = true;
            continue;
        }
        if (name == "--horizontal" || name == "--vertical") {
            result.layout = name == "--horizontal" ? merge::Layout::Horizontal : merge::Layout::Vertical;
            mergeOption = true;
            continue;
        }
        if (!takesValue) {
            return usageError("unknown option '" + name + "'");
        }
        const std::optional<std::string> given = value();
        if (!given) {
            return usageError("option '" + name + "' needs a value");
        }
        mergeOption = true;
        if (name == "-o" || name == "--output") {
            if (given->empty()) {
                return usageError("option '" + name + "' needs a file name");
            }
            result.output = *given;
        } else if (name == "--format") {
            result.mimeType = mimeTypeForFormat(*given);
            if (!result.mimeType) {
                return usageError("--format must be jpeg, png or bmp, not '" + *given + "'");
            }
        } else if (name == "--gap") {
            result.gap = wholeNumber(*given, 0, 100);
            if (!result.gap) {
                return usageError("--gap must be a whole number from 0 to 100, not '" + *given + "'");
            }
        } else {
            result.quality = wholeNumber(*given, 50, 100);
            if (!result.quality) {
                return usageError("--quality must be a whole number from 50 to 100, not '" + *given + "'");
            }
        }
    }
    if (open) {
        // The window keeps its own settings and saves them when it closes;
        // options for a merge without a window would be lost on it.
        if (mergeOption) {
            return usageError("--open takes no -o, --format, --horizontal, --vertical, --gap or --quality");
        }
        result.action = CommandLine::Action::Window;
        return result;
    }
    if (result.pictures.empty()) {
        return usageError("no pictures to merge");
    }
    return result;
}

// Runs `work` on a worker thread while this one draws its monitor's
// progress on `line` a few times a second; rethrows what `work` threw.
void runWatched(const std::function<void(merge::MergeMonitor&)>& work, ProgressLine& line) {
    merge::MergeMonitor monitor;
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::exception_ptr failure;
    {
        std::jthread worker([&] {
            try {
                work(monitor);
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard lock(mutex);
            finished = true;
            ended.notify_one();
        });
        std::unique_lock lock(mutex);
        while (!ended.wait_for(lock, std::chrono::milliseconds(100), [&] { return finished; })) {
            line.update({.picturesDone = monitor.picturesDone(),
                         .pictureCount = monitor.pictures(),
                         .rowsDone = monitor.rowsDone(),
                         .rowsTotal = monitor.rowsTotal()});
        }
    }
    line.finish();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

CommandLine parseCommandLine(std::span<const std::string> arguments) {
    if (!arguments.empty() && startsOptions(arguments.front())) {
        return parseOptions(arguments);
    }
    CommandLine result;
    if (arguments.size() >= 2) {
        result.action = CommandLine::Action::Batch;
        result.pictures.assign(arguments.begin(), arguments.end());
        return result;
    }
    result.action = CommandLine::Action::Window;
    if (arguments.size() == 1) {
        if (merge::isAcceptedPictureName(arguments.front())) {
            result.pictures.push_back(arguments.front());
        } else {
            result.skipped.push_back(arguments.front());
        }
    }
    return result;
}

std::string usageText() {
    return R"(Usage: quiltora [PICTURE]
       quiltora PICTURE PICTURE...
       quiltora OPTION... [--] PICTURE...

Joins pictures (.jpg, .jpeg, .png, .bmp) side by side or one above the other.

With no argument, quiltora opens its window; with one picture, the window
opens with that picture as its first tile. Two or more arguments merge the
pictures among them without a window into MergedIMG.jpg in the first
argument's folder, with the saved settings; other arguments are skipped.

A first argument that begins with "-" (and is not a picture's name) starts
the options mode. Options not given take the saved settings, which this mode
never changes. Every input must be a picture.
  -o, --output FILE   write to FILE, its type by its extension (.jpg, .jpeg,
                      .jpe JPEG, .png PNG, anything else BMP); "-" is
                      standard output.
                      Default: MergedIMG.jpg (.png, .bmp with --format)
                      in the first picture's folder
      --format TYPE   jpeg, png or bmp, whatever FILE's extension says
                      (JPEG when neither says)
      --horizontal    side by side, all scaled to the lowest height
      --vertical      one above the other, all scaled to the narrowest width
      --gap N         pixels between the pictures, 0 to 100
      --quality N     JPEG quality, 50 to 100
      --open          open the window with the pictures as tiles, in order
      --              what follows are pictures, even names beginning with "-"
  -h, --help          show this text and exit
      --version       show the version and exit

)" + std::string("Settings: ") +
           settings::platformStoreLocation() + R"( keeps
the layout, the gap and the quality.

Exit status: 0 when done; 1 when a merge failed or an input is not a
picture; 2 when the command line is wrong.

Examples:
  quiltora a.jpg b.png c.bmp
  quiltora --vertical --gap 10 -o strip.png a.jpg b.jpg
  quiltora --format png -o - a.jpg b.jpg > joined.png
  quiltora --open a.jpg b.jpg
)";
}

std::string skipNotice(const std::string& argument) {
    return std::string(kProgramName) + ": skipped " + argument + ": not a .jpg, .jpeg, .png or .bmp file";
}

std::string defaultOutputPath(const std::string& firstPicture, const std::string& mimeType) {
    return std::string(merge::folderOf(firstPicture)) + "MergedIMG" + extensionFor(mimeType);
}

bool allArePictures(std::span<const std::string> pictures, std::ostream& err) {
    bool all = true;
    for (const std::string& picture : pictures) {
        if (!merge::isAcceptedPictureName(picture)) {
            err << kProgramName << ": " << picture << ": not a .jpg, .jpeg, .png or .bmp file\n";
            all = false;
        }
    }
    err.flush();
    return all;
}

int runMerge(const CommandLine& commandLine, std::ostream& out, std::ostream& err, bool errIsTerminal) {
    if (!allArePictures(commandLine.pictures, err)) {
        return kExitFailure;
    }
    merge::MergeSettings settings = loadBatchSettings(err);
    settings.layout = commandLine.layout.value_or(settings.layout);
    settings.gap = commandLine.gap.value_or(settings.gap);
    settings.quality = commandLine.quality.value_or(settings.quality);

    const bool toStandardOutput = commandLine.output == "-";
    std::string mimeType = merge::kMimeJpeg;
    if (commandLine.mimeType) {
        mimeType = *commandLine.mimeType;
    } else if (commandLine.output && !toStandardOutput) {
        mimeType = merge::OutputMimeTypeForFileName(*commandLine.output);
    }
    std::vector<std::filesystem::path> pictures;
    for (const std::string& picture : commandLine.pictures) {
        pictures.push_back(platform::pathFromUtf8(picture));
    }

    // Only a terminal shows the progress; otherwise the merge runs here.
    ProgressLine progress(err, errIsTerminal);
    const auto merged = [&](const std::function<void(merge::MergeMonitor*)>& work) {
        if (errIsTerminal) {
            runWatched([&](merge::MergeMonitor& monitor) { work(&monitor); }, progress);
        } else {
            work(nullptr);
        }
    };
    try {
        if (toStandardOutput) {
            merge::MergedCopy bytes;
            merged([&](merge::MergeMonitor* monitor) {
                merge::MergeToStream(pictures, settings, mimeType, bytes, {}, monitor);
            });
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            out.flush();
            if (!out) {
                err << kProgramName << ": could not write the picture to standard output\n";
                err.flush();
                return kExitFailure;
            }
        } else {
            const std::string target =
                commandLine.output.value_or(defaultOutputPath(commandLine.pictures.front(), mimeType));
            merged([&](merge::MergeMonitor* monitor) {
                merge::MergeToFile(pictures, settings, mimeType, platform::pathFromUtf8(target), {}, monitor);
            });
        }
    } catch (const std::exception& error) {
        err << kProgramName << ": " << error.what() << '\n';
        err.flush();
        return kExitFailure;
    }
    return 0;
}

ProgressLine::ProgressLine(std::ostream& err, bool isTerminal, std::chrono::milliseconds delay, Clock clock)
    : m_err(err), m_enabled(isTerminal), m_delay(delay), m_clock(std::move(clock)), m_start(m_clock()) {}

ProgressLine::~ProgressLine() {
    finish();
}

void ProgressLine::update(const Progress& progress) {
    if (!m_enabled || (!m_drawn && m_clock() - m_start < m_delay)) {
        return;
    }
    std::string line = render(progress);
    if (line == m_last) {
        return;
    }
    m_err << '\r' << line;
    m_err.flush();
    m_last = std::move(line);
    m_drawn = true;
}

void ProgressLine::finish() {
    if (m_drawn) {
        m_err << '\r' << std::string(m_last.size(), ' ') << '\r';
        m_err.flush();
        m_drawn = false;
        m_last.clear();
    }
}

std::string ProgressLine::render(const Progress& progress) {
    constexpr std::uint64_t kBarWidth = 30;
    const std::uint64_t total = std::max<std::uint64_t>(progress.rowsTotal, 1);
    const std::uint64_t rows = std::min(progress.rowsDone, total);
    const std::uint64_t filled = rows * kBarWidth / total;
    const std::uint64_t percent = rows * 100 / total;
    std::string line = std::string(kProgramName) + ": " + std::to_string(progress.picturesDone) + "/" +
                       std::to_string(progress.pictureCount) + " pictures [";
    line.append(filled, '#');
    line.append(kBarWidth - filled, '-');
    line += "] ";
    const std::string number = std::to_string(percent);
    line.append(3 - std::min<std::size_t>(number.size(), 3), ' ');
    line += number + "%";
    return line;
}

} // namespace quiltora::app
