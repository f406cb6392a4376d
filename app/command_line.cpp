// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_line.h"

#include "app/batch.h"
#include "imaging/messages.h"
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

using imaging::message;

// Why a name is not taken as a picture.
constexpr const char* kNotAPicture = QT_TRANSLATE_NOOP("quiltora", "%1：不是 .jpg、.jpeg、.png 或 .bmp 文件");

// Starts from a fresh CommandLine, so options and pictures read before the mistake are dropped.
CommandLine usageError(std::string message) {
    CommandLine result;
    result.action = CommandLine::Action::Usage;
    result.error = std::move(message);
    return result;
}

// Uses the batch run's narrower name test, not isReadablePictureName: "-a.jpg" keeps the plain
// rules, but "-a.webp" as first argument reaches parseOptions and is refused there as an unknown
// option.
bool startsOptions(const std::string& argument) {
    return argument.starts_with('-') && !merge::isAcceptedPictureName(argument);
}

// Both bounds are inclusive. from_chars takes no leading space or plus sign and reports overflow
// as an error, and the check on `end` refuses trailing text: with 0 to 100, "12" gives 12, while
// "12px", "+5" and "101" give nullopt.
std::optional<int> wholeNumber(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
        value > high) {
        return std::nullopt;
    }
    return value;
}

// The match is exact and case-sensitive, so "JPEG" or "jpg" gives nullopt, which parseOptions
// turns into a usage error.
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
    if (format == "webp") {
        return merge::kMimeWebp;
    }
    if (format == "tiff") {
        return merge::kMimeTiff;
    }
    return std::nullopt;
}

// JPEG is the fall-through case. A type added to mimeTypeForFormat needs a branch here too, or its
// default output file would be named ".jpg".
std::string extensionFor(const std::string& mimeType) {
    if (mimeType == merge::kMimePng) {
        return ".png";
    }
    if (mimeType == merge::kMimeBmp) {
        return ".bmp";
    }
    if (mimeType == merge::kMimeWebp) {
        return ".webp";
    }
    if (mimeType == merge::kMimeTiff) {
        return ".tif";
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
        // A lone "-" counts as a picture name here; as the value of -o it never reaches this test,
        // because value() has already consumed it.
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
        // Kept optional to tell "--output=" (a value that is present but empty) from "--output"
        // (the value is the next argument).
        std::optional<std::string> attached;
        // Splits at the first "=" and for long options only: "--output=a=b.png" gives the value
        // "a=b.png", while "-o=x" stays whole and ends as an unknown option.
        if (const auto eq = argument.find('='); argument.starts_with("--") && eq != std::string::npos) {
            name = argument.substr(0, eq);
            attached = argument.substr(eq + 1);
        }
        // Taking the next argument advances the loop's `i`, so call this once per option and only
        // for one that takes a value. The next argument is taken even when it starts with a dash:
        // that makes "-o -" work, and makes "--gap --vertical" fail on "--vertical" as a number.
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
        // Has to precede the flag branches below, which compare `name` alone and would otherwise
        // accept "--open=1" as "--open".
        if (!takesValue && attached) {
            if (name == "-h" || name == "--help" || name == "--version" || name == "--open" ||
                name == "--horizontal" || name == "--vertical") {
                return usageError(message(QT_TRANSLATE_NOOP("quiltora", "选项 '%1' 不带值"), {name}));
            }
            return usageError(message(QT_TRANSLATE_NOOP("quiltora", "未知选项 '%1'"), {name}));
        }
        // Returns at once, so the order matters: "--help --bogus" shows the help, but "--bogus
        // --help" is a usage error.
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
            // A repeated or contrary layout option replaces the earlier one, so the last one given
            // wins.
            result.layout = name == "--horizontal" ? merge::Layout::Horizontal : merge::Layout::Vertical;
            mergeOption = true;
            continue;
        }
        if (!takesValue) {
            return usageError(message(QT_TRANSLATE_NOOP("quiltora", "未知选项 '%1'"), {name}));
        }
        const std::optional<std::string> given = value();
        if (!given) {
            return usageError(message(QT_TRANSLATE_NOOP("quiltora", "选项 '%1' 需要一个值"), {name}));
        }
        mergeOption = true;
        if (name == "-o" || name == "--output") {
            if (given->empty()) {
                return usageError(message(QT_TRANSLATE_NOOP("quiltora", "选项 '%1' 需要一个文件名"), {name}));
            }
            result.output = *given;
        } else if (name == "--format") {
            result.mimeType = mimeTypeForFormat(*given);
            if (!result.mimeType) {
                return usageError(
                    message(QT_TRANSLATE_NOOP("quiltora",
                                              "--format 只能是 jpeg、png、bmp、webp 或 tiff，不能是 '%1'"),
                            {*given}));
            }
        } else if (name == "--gap") {
            // The optional doubles as the failure mark: an empty result means the text was no
            // number in range. The limits also appear in the message and in usageText, and must
            // change together.
            result.gap = wholeNumber(*given, 0, 100);
            if (!result.gap) {
                return usageError(message(
                    QT_TRANSLATE_NOOP("quiltora", "--gap 必须是 0 到 100 的整数，不能是 '%1'"), {*given}));
            }
        } else {
            // What remains is --quality, since `takesValue` let the name through and the branches
            // above took the others. A new option with a value needs its own branch before this
            // one.
            result.quality = wholeNumber(*given, 50, 100);
            if (!result.quality) {
                return usageError(
                    message(QT_TRANSLATE_NOOP("quiltora", "--quality 必须是 50 到 100 的整数，不能是 '%1'"),
                            {*given}));
            }
        }
    }
    // Checked after the loop so that the conflict is found whichever option came first. This path
    // also returns before the test for missing pictures: "--open" alone opens an empty window.
    if (open) {
        // The window keeps its own settings and saves them when it closes;
        // options for a merge without a window would be lost on it.
        if (mergeOption) {
            return usageError(message(QT_TRANSLATE_NOOP(
                "quiltora",
                "--open 不能与 -o、--format、--horizontal、--vertical、--gap 或 --quality 同用")));
        }
        result.action = CommandLine::Action::Window;
        return result;
    }
    if (result.pictures.empty()) {
        return usageError(message(QT_TRANSLATE_NOOP("quiltora", "没有要拼接的图片")));
    }
    return result;
}

// Runs `work` on a worker thread while this one draws its monitor's
// progress on `line` a few times a second; rethrows what `work` threw.
void runWatched(const std::function<void(merge::MergeMonitor&)>& work, ProgressLine& line) {
    // The worker holds references to these locals, so they are declared outside the inner block
    // and outlive the thread.
    merge::MergeMonitor monitor;
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::exception_ptr failure;
    {
        // The jthread joins when the block ends. `lock` is declared after it and so is released
        // first; if line.update threw, the worker could still take the mutex and finish instead of
        // blocking the join forever.
        std::jthread worker([&] {
            try {
                work(monitor);
            } catch (...) {
                // An exception that left the thread's function would call std::terminate, so it is
                // carried over to the calling thread.
                failure = std::current_exception();
            }
            const std::lock_guard lock(mutex);
            finished = true;
            ended.notify_one();
        });
        std::unique_lock lock(mutex);
        // wait_for returns false on each 100 ms timeout, which triggers a redraw, and true once
        // `finished` is set. The predicate also covers a worker that ends before the wait begins,
        // when its notification would be missed.
        while (!ended.wait_for(lock, std::chrono::milliseconds(100), [&] { return finished; })) {
            line.update({.picturesDone = monitor.picturesDone(),
                         .pictureCount = monitor.pictures(),
                         .rowsDone = monitor.rowsDone(),
                         .rowsTotal = monitor.rowsTotal()});
        }
    }
    // Wipes the line before the rethrow, so that the caller's error message starts on an empty
    // line. The join above has made `failure` readable without the mutex.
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
        // Takes the arguments unfiltered; runBatch does the sorting and prints the skip notices.
        result.pictures.assign(arguments.begin(), arguments.end());
        return result;
    }
    result.action = CommandLine::Action::Window;
    if (arguments.size() == 1) {
        // Uses the wider readable test, so a single WebP file opens as a tile although a batch run
        // would skip it.
        if (merge::isReadablePictureName(arguments.front())) {
            result.pictures.push_back(arguments.front());
        } else {
            result.skipped.push_back(arguments.front());
        }
    }
    return result;
}

std::string usageText() {
    // The ranges, formats and default names in this text repeat what parseOptions, extensionFor
    // and defaultOutputPath do, so a change there needs one here. "%1" receives the settings
    // location.
    return message(QT_TRANSLATE_NOOP("quiltora", R"(用法：quiltora [图片]
      quiltora 图片 图片...
      quiltora 选项... [--] 图片...

把图片（JPEG、PNG、BMP、WebP、GIF、TIFF、HEIF/HEIC、AVIF）横向或纵向拼接成
一张。图片的类型按内容判断，不看名字。

不带参数时 quiltora 打开窗口；带一张图片时，窗口打开并以这张图片为第一个
图块。两个或更多参数时不开窗口，用保存的设置把其中的图片拼接成第一个参数
所在文件夹中的 MergedIMG.jpg；只有 .jpg、.jpeg、.png 和 .bmp 文件参加，其他
参数被跳过（选项模式接受每种类型：quiltora -- a.jpg b.webp）。

第一个参数以“-”开头（且不是图片的名字）时进入选项模式。未给出的选项取保存
的设置，这个模式从不改动设置。每个输入都必须是图片（.jpg、.jpeg、.png、
.bmp、.webp、.gif、.tif、.tiff、.heic、.heif、.avif）。
  -o, --output 文件   写到“文件”，类型按扩展名（.jpg、.jpeg、.jpe 为 JPEG，
                      .png 为 PNG，.webp 为 WebP，.tif、.tiff 为 TIFF，其他
                      为 BMP；拒绝 .heic、.heif、.avif 和 .gif）；“-”是标准
                      输出。
                      默认：第一张图片所在文件夹中的 MergedIMG.jpg
                      （用 --format 时为 .png、.bmp、.webp、.tif）
      --format 类型   jpeg、png、bmp、webp 或 tiff，不管“文件”的扩展名
                      （两者都没有指定时为 JPEG）
      --horizontal    横向拼接，都缩放到最低的高度
      --vertical      纵向拼接，都缩放到最窄的宽度
      --gap N         图片间隔的像素数，0 到 100
      --quality N     JPEG 和 WebP 质量，50 到 100
      --open          打开窗口，按顺序把这些图片作为图块
      --              其后都是图片，名字以“-”开头的也是
  -h, --help          显示本说明并退出
      --version       显示版本并退出

设置：%1 保存布局、间隔和质量。

退出状态：0 完成；1 拼图失败或有输入不是图片；2 命令行有误。

示例：
  quiltora a.jpg b.png c.bmp
  quiltora --vertical --gap 10 -o strip.png a.jpg b.jpg
  quiltora --format png -o - a.jpg b.jpg > joined.png
  quiltora --open a.jpg b.jpg
  quiltora -o joined.webp -- photo.webp anim.gif
)"),
                   {settings::platformStoreLocation()});
}

std::string usageHint() {
    return message(QT_TRANSLATE_NOOP("quiltora", "详细信息请运行 'quiltora --help'。"));
}

std::string skipNotice(const std::string& argument) {
    if (merge::isReadablePictureName(argument)) {
        // A type the options mode reads: the batch run keeps its four
        // extensions, and says how to include the file.
        return std::string(kProgramName) + ": " +
               message(QT_TRANSLATE_NOOP("quiltora",
                                         "已跳过 %1：批处理只接受 .jpg、.jpeg、.png 和 .bmp "
                                         "文件；要包括它，请用选项模式：quiltora -- a.heic b.webp"),
                       {argument});
    }
    // Two messages are nested: the argument fills the reason, and the finished reason fills the
    // notice.
    return std::string(kProgramName) + ": " +
           message(QT_TRANSLATE_NOOP("quiltora", "已跳过 %1"), {message(kNotAPicture, {argument})});
}

std::string defaultOutputPath(const std::string& firstPicture, const std::string& mimeType) {
    // No separator is added between folder and name, so folderOf has to return the folder with its
    // trailing one.
    return std::string(merge::folderOf(firstPicture)) + "MergedIMG" + extensionFor(mimeType);
}

bool allArePictures(std::span<const std::string> pictures, std::ostream& err) {
    // The loop does not stop at the first bad name, so one run reports them all. An empty list
    // passes.
    bool all = true;
    for (const std::string& picture : pictures) {
        if (!merge::isReadablePictureName(picture)) {
            err << kProgramName << ": "
                << message(QT_TRANSLATE_NOOP("quiltora", "%1：不是 quiltora 能读取的图片类型（%2）"),
                           {picture, merge::readableExtensionsText()})
                << '\n';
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
    // Options given on the command line replace the stored values in this local copy, after the
    // inputs have passed the name test.
    merge::MergeSettings settings = loadBatchSettings(err);
    settings.layout = commandLine.layout.value_or(settings.layout);
    settings.gap = commandLine.gap.value_or(settings.gap);
    settings.quality = commandLine.quality.value_or(settings.quality);

    // An absent output compares unequal to "-", so leaving out -o means the default file and not
    // standard output.
    const bool toStandardOutput = commandLine.output == "-";
    std::string mimeType = merge::kMimeJpeg;
    try {
        // --format outranks the file's extension, which outranks JPEG: "-o x.png --format webp"
        // writes WebP data to x.png. Standard output has no extension to go by and so falls back
        // to JPEG.
        if (commandLine.mimeType) {
            mimeType = *commandLine.mimeType;
        } else if (commandLine.output && !toStandardOutput) {
            mimeType = merge::OutputMimeTypeForFileName(*commandLine.output);
        }
    } catch (const std::exception& error) {
        err << kProgramName << ": " << error.what() << '\n';
        err.flush();
        return kExitFailure;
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
            // The picture is gathered in memory first, so a merge that throws leaves standard
            // output without a partial picture.
            merge::MergedCopy bytes;
            merged([&](merge::MergeMonitor* monitor) {
                merge::MergeToStream(pictures, settings, mimeType, bytes, {}, monitor);
            });
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            // A buffered write may fail only when flushed, so the flush comes before the stream is
            // tested.
            out.flush();
            if (!out) {
                err << kProgramName << ": "
                    << message(QT_TRANSLATE_NOOP("quiltora", "无法把图片写到标准输出")) << '\n';
                err.flush();
                return kExitFailure;
            }
        } else {
            // value_or evaluates its argument even when -o was given, so front() needs a non-empty
            // list in either case; parseOptions refuses a merge without pictures.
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
    // Covers a caller that leaves early; after an explicit finish() this does nothing, because
    // m_drawn is already false.
    finish();
}

void ProgressLine::update(const Progress& progress) {
    // The delay holds back the first drawing only. Once a line is on the screen, later updates go
    // through without asking the clock.
    if (!m_enabled || (!m_drawn && m_clock() - m_start < m_delay)) {
        return;
    }
    std::string line = render(progress);
    // The monitor is polled more often than the text changes, so an equal line is not written
    // again.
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
    // A total of 0 becomes 1, which avoids a division by zero and draws an empty bar at 0%.
    const std::uint64_t total = std::max<std::uint64_t>(progress.rowsTotal, 1);
    // Capping the rows at the total keeps `filled` within kBarWidth; a larger value would wrap the
    // unsigned subtraction below into a huge count.
    const std::uint64_t rows = std::min(progress.rowsDone, total);
    // Multiplies before dividing, as the reverse would round to 0 until the end. With 150 of 400
    // rows, 4500 / 400 gives 11 marks and 19 dashes, and 15000 / 400 gives 37%. Rounding down
    // means 100% appears only when all rows are done.
    const std::uint64_t filled = rows * kBarWidth / total;
    const std::uint64_t percent = rows * 100 / total;
    std::string line =
        std::string(kProgramName) + ": " +
        message(QT_TRANSLATE_NOOP("quiltora", "%1/%2 张图片"),
                {std::to_string(progress.picturesDone), std::to_string(progress.pictureCount)}) +
        " [";
    line.append(filled, '#');
    line.append(kBarWidth - filled, '-');
    line += "] ";
    const std::string number = std::to_string(percent);
    // Pads the number to three places so the line keeps its width as the percentage grows: two
    // spaces before 7, one before 37, none before 100.
    line.append(3 - std::min<std::size_t>(number.size(), 3), ' ');
    line += number + "%";
    return line;
}

} // namespace quiltora::app
