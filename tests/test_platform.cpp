// SPDX-License-Identifier: GPL-3.0-or-later
// The operating system layer on its own: opening, reading and writing at
// offsets, the atomic replacement and its failures, paths in UTF-8, running
// a program, the session, what only some systems have (registry, version
// resource, print verb). The same cases run on Linux and, cross-built, on
// Windows (the registry, the version resource and the print verb there in
// tests/win32).
#include "platform/child_process.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_version.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/replace_file.h"
#include "platform/session.h"
#include "platform/shell_print.h"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using namespace quiltora;

namespace {

// Runs the system layer against real files in temporary folders and against real child processes.
// The small helpers prepare a folder and read back what is left in it, while replaceWith() takes
// the path that the replacement tests share: open a replacement, write to it, commit it. Each test
// that needs files makes its own temporary folder, so no test relies on what another left behind.
// Cases that exist on one system only are compiled in by _WIN32, and the remaining ones state the
// same expectations for both.
fs::path folderOf(const QTemporaryDir& dir) {
    return platform::pathFromUtf8(dir.path().toStdString());
}

// Binary mode keeps the bytes as given on Windows too. QVERIFY returns only from this helper, so
// after a failure the calling test is marked failed but still runs on.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    QVERIFY(out.good());
}

// Stream buffer iterators skip no white space, so the bytes come back exactly. A file that cannot
// be opened reads as an empty string.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives bare names in whatever order the system lists them. The callers compare at most one name
// or just the count; a comparison of several names would need sorting first.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    return names;
}

// Writes `text` into a replacement of `target` and commits it.
void replaceWith(const fs::path& target, const std::string& text) {
    // Failures to open or commit are thrown as FileFailure and pass through to the caller, which
    // refusedTargets() relies on. If the write fails, QVERIFY returns before the commit and the
    // replacement is dropped.
    platform::ReplacementFile file(target);
    QVERIFY(platform::writeAll(file.fd(), text.data(), text.size()));
    file.commit();
}

} // namespace

// A slot without a `_data` twin runs once. The slots inside the _WIN32 blocks exist only in that
// system's build, so the list of tests differs between systems.
class TestPlatform : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty folder column means the temporary folder itself; a named one is created first. The
    // Chinese rows take both parts of the path through the UTF-8 conversion.
    void replacementWritesTheWholeFile_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::newRow("new file") << ""
                                  << "out.jpg" << false;
        QTest::newRow("existing file") << ""
                                       << "out.jpg" << true;
        QTest::newRow("Chinese names, spaces") << "图片 夹"
                                               << "拼 图.jpg" << false;
        QTest::newRow("Chinese names, replaced") << "图片"
                                                 << "拼图.png" << true;
    }
    void replacementWritesTheWholeFile() {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(bool, exists);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        fs::path where = folderOf(dir);
        if (!folder.isEmpty()) {
            where /= platform::pathFromUtf8(folder.toStdString());
            fs::create_directory(where);
        }
        const fs::path target = where / platform::pathFromUtf8(name.toStdString());
        if (exists) {
            // The old text has 27 bytes and the new one 13, so writing over the old file in place
            // would leave 14 stale bytes at the end.
            writeText(target, "an older and longer content");
        }
        // The length is given because the text contains a NUL, at which a plain conversion would
        // stop after 6 bytes. The 13 also counts the literal's closing NUL, which therefore
        // becomes part of the file.
        replaceWith(target, std::string("new\r\n\x1A\0bytes", 13));
        // Binary: no line ends translated, nothing cut at ^Z or NUL.
        QCOMPARE(readText(target), std::string("new\r\n\x1A\0bytes", 13));
        // Nothing but the target is left in the folder.
        QCOMPARE(entries(where), std::vector<fs::path>{target.filename()});
    }

    void uncommittedReplacementLeavesTheTargetAsItWas() {
        QTemporaryDir dir;
        const fs::path target = folderOf(dir) / "kept.jpg";
        writeText(target, "old");
        {
            // The inner block ends the object's life without a commit, and its destructor has to
            // discard the new content before the checks below look at the folder.
            platform::ReplacementFile file(target);
            const std::string text = "new content";
            QVERIFY(platform::writeAll(file.fd(), text.data(), text.size()));
        }
        QCOMPARE(readText(target), std::string("old"));
        // The name list shows that no half-written file stays beside the target.
        QCOMPARE(entries(folderOf(dir)), std::vector<fs::path>{"kept.jpg"});
    }

    // Two targets that can never be replaced: one is itself a folder, the other lies in a folder
    // that does not exist.
    void refusedTargets_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a folder") << "folder";
        QTest::newRow("in a missing folder") << "missing";
    }
    void refusedTargets() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        fs::path target = folderOf(dir) / "target";
        if (kind == "folder") {
            fs::create_directory(target);
        } else {
            target = folderOf(dir) / "missing" / "out.jpg";
        }
        // Set in the catch block and checked afterwards; without it a replacement that quietly
        // succeeded would pass the test.
        bool refused = false;
        try {
            // The failure may come from opening the replacement or from committing it; the test
            // accepts either.
            replaceWith(target, "bytes");
        } catch (const platform::FileFailure& failure) {
            refused = true;
            QCOMPARE(failure.kind(), platform::FileFailure::Kind::System);
            QVERIFY2(std::string(failure.what()).size() > 3, failure.what());
        }
        QVERIFY(refused);
        // Nothing was made on the way.
        QCOMPARE(fs::is_directory(target), kind == "folder");
        // The folder case keeps its one entry, the target. The other case must stay at zero, which
        // also shows that the missing parent was not created.
        QCOMPARE(entries(folderOf(dir)).size(), kind == "folder" ? std::size_t{1} : std::size_t{0});
    }

#ifdef _WIN32
    // Read-only is the user's "do not change this file": refused, untouched.
    void readOnlyTargetIsRefused() {
        QTemporaryDir dir;
        const fs::path target = folderOf(dir) / "locked.jpg";
        writeText(target, "old");
        // Cleared again at the end of the test, since Windows does not delete a read-only file and
        // the temporary folder has to be removed.
        QVERIFY(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
        bool refused = false;
        try {
            replaceWith(target, "new");
        } catch (const platform::FileFailure& failure) {
            refused = true;
            // The reason must be the system's own code, so that the text made from it tells the
            // user that access was denied.
            QCOMPARE(failure.code(), static_cast<platform::ErrorCode>(ERROR_ACCESS_DENIED));
        }
        QVERIFY(refused);
        QCOMPARE(readText(target), std::string("old"));
        QCOMPARE(entries(folderOf(dir)).size(), std::size_t{1});
        ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    }

    // The new file takes the target's attributes, not the temporary file's
    // (the archive bit aside: a written file is one to back up).
    void replacementKeepsTheTargetsAttributes_data() {
        QTest::addColumn<int>("attributes");
        QTest::newRow("hidden") << int(FILE_ATTRIBUTE_HIDDEN);
        QTest::newRow("hidden system") << int(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        QTest::newRow("normal") << int(FILE_ATTRIBUTE_NORMAL);
    }
    void replacementKeepsTheTargetsAttributes() {
        QFETCH(int, attributes);
        QTemporaryDir dir;
        const fs::path target = folderOf(dir) / "kept.png";
        writeText(target, "old");
        QVERIFY(::SetFileAttributesW(target.c_str(), static_cast<DWORD>(attributes)));
        replaceWith(target, "new");
        QCOMPARE(readText(target), std::string("new"));
        // Only these bits are compared, which leaves the archive bit out. The temporary bit is
        // included to notice a new file that kept the attributes of its temporary stage.
        constexpr DWORD kSeen = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;
        // For the "normal" row both sides must be 0, because FILE_ATTRIBUTE_NORMAL lies outside
        // the mask.
        QCOMPARE(::GetFileAttributesW(target.c_str()) & kSeen, static_cast<DWORD>(attributes) & kSeen);
        ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
#endif

    // The result has three forms: an open file, something that exists but is not a regular file,
    // and a failure with an error code. The cases below check that they are not mixed up.
    void openForReadingTellsFilesFromTheRest() {
        QTemporaryDir dir;
        const fs::path file = folderOf(dir) / "拼图.jpg";
        writeText(file, "content");
        platform::OpenedFile opened = platform::openForReading(file);
        QVERIFY(opened.file);
        QVERIFY(!opened.notRegular);

        const platform::OpenedFile folder = platform::openForReading(folderOf(dir));
        QVERIFY(!folder.file);
        QVERIFY(folder.notRegular);

        const platform::OpenedFile missing = platform::openForReading(folderOf(dir) / "missing.jpg");
        QVERIFY(!missing.file);
        QVERIFY(!missing.notRegular);
        // A missing file is told from a folder by its error code, which must also have a text to
        // show.
        QVERIFY(missing.error != 0);
        QVERIFY(!platform::errorText(missing.error).empty());

#ifdef _WIN32
        const platform::OpenedFile device = platform::openForReading(L"NUL");
#else
        // A FIFO without a writer: refused at once, never waited on.
        const fs::path fifo = folderOf(dir) / "fifo";
        // An ordinary open of a FIFO for reading waits until a writer appears, so a mistake here
        // would hang the test instead of failing it.
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        const platform::OpenedFile device = platform::openForReading(fifo);
#endif
        QVERIFY(!device.file);
        QVERIFY(device.notRegular);
    }

    void readsAndWritesAtOffsets() {
        QTemporaryDir dir;
        const fs::path path = folderOf(dir) / "offsets.bin";
        // Past 4 GiB: offsets are 64-bit everywhere (a sparse file).
        const std::uint64_t beyond = (std::uint64_t{1} << 32) + 10;
        {
            platform::ReplacementFile file(path);
            const int fd = file.fd();
            // Cut to 32 bits the offset would be 10, and the size checked below would come out as
            // 13 instead of 4294967309.
            QCOMPARE(platform::writeAt(fd, "abc", 3, beyond), std::int64_t{3});
            // The lower part is written second: a write at an offset must neither shorten the file
            // nor depend on where the last one ended.
            QCOMPARE(platform::writeAt(fd, "xyz", 3, 2), std::int64_t{3});
            QCOMPARE(platform::fileSize(fd), std::optional<std::uint64_t>(beyond + 3));
            file.commit();
        }
        // Opened anew after the commit, so the checks below read the finished file and not the
        // descriptor that wrote it.
        platform::OpenedFile opened = platform::openForReading(path);
        QVERIFY(opened.file);
        const int fd = opened.file.get();
        QCOMPARE(platform::fileSize(fd), std::optional<std::uint64_t>(beyond + 3));
        char back[8] = {};
        QCOMPARE(platform::readAt(fd, back, 3, beyond), std::int64_t{3});
        QCOMPARE(std::string(back, 3), std::string("abc"));
        // At and past the end: nothing read, no error.
        QCOMPARE(platform::readAt(fd, back, sizeof back, beyond + 3), std::int64_t{0});
        QCOMPARE(platform::readAt(fd, back, sizeof back, beyond + 100), std::int64_t{0});
        platform::ErrorCode error = 0;
        // Eight bytes are asked for, but only "bc" is left after that offset. A short count at the
        // end of the file is a normal result, so the error stays 0.
        QCOMPARE(platform::readFullyAt(fd, back, sizeof back, beyond + 1, &error), std::size_t{2});
        QCOMPARE(error, 0);
        QCOMPARE(platform::readFullyAt(fd, back, 5, 0), std::size_t{5});
        // Bytes 0 and 1 were never written and read as NUL, followed by the "xyz" written at
        // offset 2. The length is needed because the text starts with a NUL.
        QCOMPARE(std::string(back, 5), std::string("\0\0xyz", 5));
        QVERIFY(platform::rewindFile(fd));
    }

    void resizesAFileBeingWritten() {
        QTemporaryDir dir;
        const fs::path path = folderOf(dir) / "resized.bin";
        platform::ReplacementFile file(path);
        const int fd = file.fd();
        QVERIFY(platform::writeAll(fd, "0123456789", 10));
        // Cutting the file to 4 bytes leaves its position at 10, where the first write ended.
        QVERIFY(platform::resizeFile(fd, 4));
        QCOMPARE(platform::fileSize(fd), std::optional<std::uint64_t>(4));
        // The next write goes on where the file's position was.
        QVERIFY(platform::writeAll(fd, "ab", 2));
        // Must not throw while all writes have succeeded; an exception here would end the test.
        file.throwIfUnwritable();
        file.commit();
        // Twelve bytes: the 4 that were kept, 6 zeros filling the gap from 4 to 9, and "ab" at 10
        // and 11.
        QCOMPARE(readText(path), std::string("0123\0\0\0\0\0\0ab", 12));
    }

    void pathsInUtf8_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("ASCII") << "a b.jpg";
        QTest::newRow("Chinese") << "图片/拼图.jpg";
        // U+1F600 takes four bytes in UTF-8 and a surrogate pair in UTF-16, the form Windows paths
        // use, so a conversion working on single units would break it.
        QTest::newRow("outside the basic plane") << "\U0001F600.png";
    }
    void pathsInUtf8() {
        QFETCH(QString, name);
        const std::string utf8 = name.toStdString();
        const fs::path path = platform::pathFromUtf8(utf8);
        QCOMPARE(platform::pathToUtf8(path), utf8);
        // The part after the last slash, "拼图.jpg" for the second row, must match the path's own
        // idea of a file name.
        QCOMPARE(QString::fromStdString(platform::pathToUtf8(path.filename())), name.section('/', -1));
    }

    void separators_data() {
        QTest::addColumn<char>("c");
        QTest::addColumn<bool>("separates");
        QTest::newRow("slash") << '/' << true;
        QTest::newRow("letter") << 'a' << false;
        QTest::newRow("dot") << '.' << false;
#ifdef _WIN32
        QTest::newRow("backslash") << '\\' << true;
        // In "C:x.jpg" the name starts after the colon, so on Windows the colon ends the folder
        // part just as a slash does.
        QTest::newRow("drive colon") << ':' << true;
#else
        // On Linux both characters may be part of a file name, and splitting at them would cut
        // such names apart.
        QTest::newRow("backslash") << '\\' << false;
        QTest::newRow("colon") << ':' << false;
#endif
    }
    void separators() {
        QFETCH(char, c);
        QFETCH(bool, separates);
        QCOMPARE(platform::isPathSeparator(c), separates);
    }

    void errorTextsAreSentences() {
        const std::string text = platform::errorText(platform::noSpaceError());
        // Checked first, because back() on an empty string is undefined.
        QVERIFY(!text.empty());
        // Callers put the text at the end of their own sentence. Windows' messages commonly close
        // with a full stop and a line end, which have to be removed.
        QVERIFY2(text.back() != '\n' && text.back() != '\r' && text.back() != '.', text.c_str());
    }

    // A program run directly: its exit code and its output.
    void runProgramGivesTheExitCodeAndTheOutput() {
#ifdef _WIN32
        const platform::ProgramRun failing = platform::runProgram("cmd.exe", {"/c", "exit", "3"});
        const platform::ProgramRun talking = platform::runProgram("cmd.exe", {"/c", "echo", "quiltora"});
        // Searched for rather than compared, since echo adds a line end.
        QVERIFY2(talking.output.find("quiltora") != std::string::npos, talking.output.c_str());
#else
        const platform::ProgramRun failing =
            platform::runProgram("sh", {"-c", "printf out; printf err >&2; printf more; exit 3"});
        // Standard output and error output arrive in one text, in the order they were written;
        // collected separately, "err" could not stand between the other two.
        QCOMPARE(failing.output, std::string("outerrmore"));
        const platform::ProgramRun talking = platform::runProgram("sh", {"-c", "printf quiltora"});
        QCOMPARE(talking.output, std::string("quiltora"));
#endif
        // Cast to int so that a mismatch prints the values. Ran says only that the program was
        // started and has ended; the exit code is judged separately.
        QCOMPARE(int(failing.outcome), int(platform::ProgramRun::Outcome::Ran));
        QVERIFY(failing.exitedNormally);
        QCOMPARE(failing.exitCode, 3);
        // A program that ran to its end with code 3 is still no success.
        QVERIFY(!failing.succeeded());
        QCOMPARE(int(talking.outcome), int(platform::ProgramRun::Outcome::Ran));
        QCOMPARE(talking.exitCode, 0);
        QVERIFY(talking.succeeded());
    }

#ifndef _WIN32
    // No shell between: every argument arrives as it was given. Output
    // beyond the limit is read and dropped, so the program never blocks.
    void runProgramPassesArgumentsAsTheyAre() {
        // The "sh" after the script becomes $0, so "$@" begins with "a b". printf repeats its
        // format for each argument and closes it with '|', which makes the empty one visible as
        // "||". A shell in between would have expanded the star and $HOME.
        const platform::ProgramRun run = platform::runProgram(
            "sh", {"-c", "printf '%s|' \"$@\"", "sh", "a b", "c\"d", "", "*", "$HOME;x"});
        QVERIFY(run.succeeded());
        QCOMPARE(run.output, std::string("a b|c\"d||*|$HOME;x|"));
        const platform::ProgramRun loud =
            platform::runProgram("sh", {"-c", "head -c 200000 /dev/zero; exit 4"});
        // 200000 bytes are more than is kept and more than a Linux pipe holds by default. Exit
        // code 4 proves the program reached its last command instead of hanging on a full pipe.
        QCOMPARE(loud.exitCode, 4);
        QCOMPARE(loud.output.size(), platform::ProgramRun::kMaxOutput);
    }

    void runProgramEndedBySignalIsNotAnExit() {
        // $$ is the shell's own process number, so it kills itself. The outcome is still Ran, and
        // only exitedNormally tells this from an exit with a code.
        const platform::ProgramRun run = platform::runProgram("sh", {"-c", "kill -9 $$"});
        QCOMPARE(int(run.outcome), int(platform::ProgramRun::Outcome::Ran));
        QVERIFY(!run.exitedNormally);
        QVERIFY(!run.succeeded());
    }
#endif

    void programThatCannotBeStartedSaysWhy() {
        const platform::ProgramRun run = platform::runProgram("quiltora-no-such-program", {"x"});
        // A program that is not found must not look like one that ran and failed: the outcome
        // differs, and the reason is in the error code.
        QCOMPARE(int(run.outcome), int(platform::ProgramRun::Outcome::NotStarted));
        QVERIFY(run.error != 0);
        QVERIFY(!run.succeeded());
        QVERIFY(!platform::errorText(run.error).empty());
    }

    // What only some systems have: the registry, the version resource and
    // the print verb are Windows'; here the program's version is the build's.
    void whatTheSystemHas() {
#ifdef _WIN32
        // A constant instead of more #ifdefs, so that both branches below are compiled on every
        // system.
        const bool windows = true;
#else
        const bool windows = false;
#endif
        QCOMPARE(platform::userRegistryAvailable(), windows);
        QCOMPARE(platform::shellHasPrintVerb(), windows);
        if (windows) {
            // This test program carries no version resource.
            QVERIFY(!platform::programFileVersion().has_value());
            // The rest describes a system without these features.
            return;
        }
        QVERIFY(!platform::UserRegistryKey::exists("SOFTWARE\\Kestrova\\Tilemoor"));
        // Where there is no registry, opening gives null even with true as the second argument, so
        // callers have to check the pointer.
        QVERIFY(platform::UserRegistryKey::open("SOFTWARE\\Kestrova\\Tilemoor", true) == nullptr);
        QVERIFY(platform::printWithShell(platform::pathFromUtf8("/tmp/x.jpg"), 0) != 0);
        const auto version = platform::programFileVersion();
        QVERIFY(version.has_value());
        // Four 16-bit numbers are packed into two 32-bit ones, the high half first: 0x00010002
        // followed by 0x00030004 reads as 1.2.3.4.
        const QString text = QString("%1.%2.%3.%4")
                                 .arg(version->mostSignificant >> 16)
                                 .arg(version->mostSignificant & 0xFFFF)
                                 .arg(version->leastSignificant >> 16)
                                 .arg(version->leastSignificant & 0xFFFF);
        QCOMPARE(text, QString(QUILTORA_VERSION_TEXT));
        // An existing file, so the empty answer comes from the lack of version resources and not
        // from a wrong path.
        QVERIFY(!platform::fileVersion(platform::pathFromUtf8("/bin/sh")).has_value());
    }

    void userConfigFolderIsAbsolute() {
        // A relative folder would make the settings depend on the directory the program was
        // started from.
        const std::filesystem::path folder = platform::userConfigFolder();
        QVERIFY2(folder.is_absolute(), platform::pathToUtf8(folder).c_str());
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc output below supplies the slots
// of the class declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
