// SPDX-License-Identifier: GPL-3.0-or-later
#include "merge/merger.h"
#include "support/bombs.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quiltora::testing;
namespace imaging = quiltora::imaging;
namespace merge = quiltora::merge;

namespace {

// Text that is no picture, so comparing a target's bytes with it tells an untouched output from a
// newly written one.
const std::string kOld = "earlier merge";

// A picture of noise: it compresses badly, so its merge is large and slow to write.
std::filesystem::path writeNoise(const std::filesystem::path& path, int width, int height) {
    // The three noise bands are joined into one picture; the cast clips values outside 0 to 255,
    // and the copy only sets the colour interpretation without changing a pixel.
    const vips::VImage noise =
        vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 60.0))
            .bandjoin({vips::VImage::gaussnoise(width, height), vips::VImage::gaussnoise(width, height)})
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // Only the exact extension ".png" gives a PNG; a path with another extension is written as
    // JPEG.
    if (path.extension() == ".png") {
        // A low compression level saves time, as noise would hardly shrink at a higher one.
        noise.pngsave(path.c_str(), vips::VImage::option()->set("compression", 1));
    } else {
        noise.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 95));
    }
    return path;
}

// Counts the entries of /proc/self/fd. The iterator holds a descriptor of its own while it runs,
// so the result is one too high. That happens in both calls being compared, so use the number for
// comparisons only, not as an exact count.
int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// A tmpfs mounted for the test's life.
class TmpfsMount {
public:
    // A refused mount does not throw: the folder is still created and mounted() returns false, so
    // the test can skip itself.
    TmpfsMount(const std::filesystem::path& where, const char* options) : m_where(where) {
        std::filesystem::create_directories(where);
        m_mounted = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options) == 0;
    }
    // Runs on early returns too, as a failed check or a skip leaves the test function. The lazy
    // detach works even if something still has a file open there, and it takes the mount away
    // before the temporary folder is deleted.
    ~TmpfsMount() {
        if (m_mounted) {
            ::umount2(m_where.c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same path a second time.
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return m_mounted; }

private:
    std::filesystem::path m_where;
    bool m_mounted = false;
};

} // namespace

// Failing disks and files that change or misbehave under the program: every
// failure ends in one clear message and exit 1, the old output stays as it
// was, and no temporary file is left in the output folder.
class TestFaults : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // A red 40x30 PNG written once by initTestCase and then only read. Two of them merged with the
    // default settings measure 82x30: 40 + 40 and 2 pixels more.
    std::filesystem::path m_good;

    std::filesystem::path root() const { return m_dir.path().toStdString(); }

    // Runs the real program with root()/config as its configuration folder. A timeout of zero, the
    // default, keeps the one batchOptions sets; only a positive value replaces it.
    ProcessResult runBatch(const std::vector<std::string>& arguments, std::chrono::seconds timeout = {}) {
        ProcessOptions options = batchOptions(root() / "config");
        if (timeout.count() > 0) {
            options.timeout = timeout;
        }
        return runProcess(QUILTORA_EXE, arguments, options);
    }

    // One error line, after the notice of each argument the run skipped.
    static void verifyRefusal(const ProcessResult& r, const std::string& start, const std::string& part,
                              const std::vector<std::string>& skipped = {}) {
        // A failed check returns from this helper only. The test is then recorded as failed, but
        // the calling test function carries on with its next line.
        QVERIFY(r.started);
        QVERIFY2(!r.timedOut, "the run did not end in time");
        QVERIFY2(r.exited, r.err.c_str());
        QCOMPARE(r.exitCode, 1);
        // The expected notices are joined in the order of the skipped arguments, so the caller
        // must list them as they stood on the command line.
        std::string notices;
        for (const std::string& argument : skipped) {
            notices += "quiltora: 已跳过 " + argument + "：不是 .jpg、.jpeg、.png 或 .bmp 文件\n";
        }
        QVERIFY2(r.err.starts_with(notices + "Application Error: " + start), r.err.c_str());
        // An empty part is found in every text, so callers without a fixed reason pass "".
        QVERIFY2(r.err.find(part) != std::string::npos, r.err.c_str());
        // Counting line ends catches extra output that the two checks above let through: with one
        // skipped argument there must be exactly two, one for the notice and one for the error.
        QCOMPARE(std::count(r.err.begin(), r.err.end(), '\n'), std::ptrdiff_t(skipped.size()) + 1);
    }

    static void verifyNoTemporary(const std::filesystem::path& folder) {
        const auto left = filesStartingWith(folder, ".MergedIMG.jpg");
        // The message may be evaluated even when the check passes, so front() must not be reached
        // with an empty list.
        QVERIFY2(left.empty(), left.empty() ? "" : left.front().c_str());
    }

private Q_SLOTS:
    // Qt Test calls this once before the first test. QTemporaryDir creates its folder for the
    // owner alone, so without the wider mode another user could not even reach the pictures
    // inside.
    void initTestCase() {
        // Readable for the unprivileged user some tests run as.
        std::filesystem::permissions(root(), std::filesystem::perms(0755));
        std::filesystem::create_directories(root() / "in");
        m_good = writePicture(root() / "in" / "good.png", {Kind::Png, 40, 30, kRed});
    }

    // Makes the output folder read-only, then merges with a picture from that folder as the first
    // argument, which makes it the output folder. The program must fail to create its new file and
    // leave the old one alone.
    void readOnlyFolderKeepsTheOldFile() {
        const auto folder = root() / "readonly";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(m_good, folder / "a.png",
                                   std::filesystem::copy_options::overwrite_existing);
        writeBytes(folder / "MergedIMG.jpg", kOld);
        // The old output and the picture must be in place before this. Mode 0555 still lets the
        // program enter the folder and read a.png, but not create a file there.
        std::filesystem::permissions(folder, std::filesystem::perms(0555));
        std::vector<std::string> command;
        std::filesystem::path program = QUILTORA_EXE;
        if (::geteuid() == 0) {
            // Root writes anywhere: run as nobody.
            if (!std::filesystem::exists("/usr/bin/setpriv")) {
                QSKIP("running as root without setpriv: cannot drop privileges; skipped");
            }
            // setpriv becomes the program that is started and the real one its argument. The
            // supplementary groups are cleared as well, since a group kept from root could still
            // grant access.
            command = {"--reuid=65534", "--regid=65534", "--clear-groups", QUILTORA_EXE};
            program = "/usr/bin/setpriv";
        }
        command.push_back((folder / "a.png").native());
        command.push_back(m_good.native());
        ProcessOptions options = batchOptions(root() / "config");
        const ProcessResult r = runProcess(program, command, options);
        // Write access comes back before the checks, because a failing one returns early and the
        // temporary folder could then not be emptied by an ordinary user.
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
        verifyRefusal(r, "无法创建文件 " + (folder / "MergedIMG.jpg").string(), "Permission denied");
        QCOMPARE(fileBytes(folder / "MergedIMG.jpg"), kOld);
        verifyNoTemporary(folder);
    }

    // A file the user cannot write is refused as writing into it would have
    // been; one the user may write is replaced. Run as nobody when root.
    void replacingNeedsWriteAccessToTheFile_data() {
        // The modes are octal numbers held as int: 0444 lets nobody write, 0666 lets everybody.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("write-protected") << 0444 << false;
        QTest::newRow("writable by all") << 0666 << true;
    }
    void replacingNeedsWriteAccessToTheFile() {
        QFETCH(int, mode);
        QFETCH(bool, replaced);
        const auto folder = root() / "protected";
        // Both rows use the same folder. Without this the second row would fail at copy_file,
        // which throws when its target exists.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(m_good, folder / "a.png");
        const auto target = folder / "MergedIMG.jpg";
        writeBytes(target, kOld);
        // Set after the write, since an ordinary user could not fill a file that is already 0444.
        std::filesystem::permissions(target, std::filesystem::perms(mode));
        // The folder itself is writable: only the file's own bits stand in the way.
        std::filesystem::permissions(folder, std::filesystem::perms(0777));
        std::vector<std::string> command;
        std::filesystem::path program = QUILTORA_EXE;
        if (::geteuid() == 0) {
            if (!std::filesystem::exists("/usr/bin/setpriv")) {
                QSKIP("running as root without setpriv: cannot drop privileges; skipped");
            }
            command = {"--reuid=65534", "--regid=65534", "--clear-groups", QUILTORA_EXE};
            program = "/usr/bin/setpriv";
        }
        command.push_back((folder / "a.png").native());
        command.push_back(m_good.native());
        const ProcessResult r = runProcess(program, command, batchOptions(root() / "config"));
        if (replaced) {
            QVERIFY2(r.exited && r.exitCode == 0, r.err.c_str());
            QCOMPARE(readPicture(target).size(), QSize(82, 30));
        } else {
            verifyRefusal(r, "无法创建文件 " + target.string(), "Permission denied");
            QCOMPARE(fileBytes(target), kOld);
        }
        // The mode must survive both outcomes. For the replaced file this shows that the old bits
        // were carried over: a newly created file under the common mask 022 would have 0644, not
        // 0666.
        QCOMPARE(int(std::filesystem::status(target).permissions()), mode);
        verifyNoTemporary(folder);
    }

    // Saving through a symbolic link replaces the file it leads to, beside
    // that file, and leaves the link a link.
    void symbolicLinkStaysALink_data() {
        QTest::addColumn<QString>("link");  // what MergedIMG.jpg points to
        QTest::addColumn<QString>("final"); // the file written, below the test's folder
        QTest::addColumn<bool>("existing"); // whether that file exists before
        // A relative link is resolved from the folder that holds it, here "out", so "../store"
        // leads to the sibling folder.
        QTest::newRow("relative, into another folder") << "../store/merged.jpg"
                                                       << "store/merged.jpg" << true;
        QTest::newRow("absolute") << "@/store/merged.jpg"
                                  << "store/merged.jpg" << true;
        QTest::newRow("a chain of two links") << "chain.jpg"
                                              << "store/merged.jpg" << true;
        QTest::newRow("dangling: the file is created") << "../store/new.jpg"
                                                       << "store/new.jpg" << false;
    }
    void symbolicLinkStaysALink() {
        QFETCH(QString, link);
        QFETCH(QString, final);
        QFETCH(bool, existing);
        const auto base = root() / "links";
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base / "out");
        std::filesystem::create_directories(base / "store");
        std::string pointsTo = link.toStdString();
        // The leading "@" stands for the test's base folder, which the data rows do not spell out:
        // "@/store/merged.jpg" becomes the base path followed by "/store/merged.jpg".
        if (pointsTo.starts_with("@")) {
            pointsTo = base.string() + pointsTo.substr(1);
        }
        // For this row MergedIMG.jpg leads to chain.jpg, which in turn leads to the stored file,
        // so both links must be followed to reach the file to replace.
        if (pointsTo == "chain.jpg") {
            std::filesystem::create_symlink("../store/merged.jpg", base / "out" / "chain.jpg");
        }
        const auto finalFile = base / final.toStdString();
        if (existing) {
            writeBytes(finalFile, kOld);
            // An unusual mode on purpose: the common mask 022 would give a new file 0644, so
            // finding 0604 afterwards shows that it was taken from the old file.
            std::filesystem::permissions(finalFile, std::filesystem::perms(0604));
        }
        const auto target = base / "out" / "MergedIMG.jpg";
        std::filesystem::create_symlink(pointsTo, target);
        // list.txt is never created. It only names "out" as the output folder, and the two
        // pictures come from elsewhere.
        const ProcessResult r =
            runBatch({(base / "out" / "list.txt").native(), m_good.native(), m_good.native()});
        QVERIFY2(r.exited && r.exitCode == 0, r.err.c_str());
        QVERIFY(std::filesystem::is_symlink(target));
        // Compares the text stored in the link, so a link rewritten to another path for the same
        // file would fail too.
        QCOMPARE(std::filesystem::read_symlink(target).string(), pointsTo);
        QCOMPARE(readPicture(finalFile).size(), QSize(82, 30));
        if (existing) {
            QCOMPARE(int(std::filesystem::status(finalFile).permissions()), 0604);
        }
        // Both folders are searched for any name with a leading dot. verifyNoTemporary looks only
        // for names built on MergedIMG.jpg, and a temporary file beside the final file could be
        // named after that one instead.
        for (const char* folder : {"out", "store"}) {
            for (const auto& entry : std::filesystem::directory_iterator(base / folder)) {
                QVERIFY2(!entry.path().filename().string().starts_with("."), entry.path().c_str());
            }
        }
    }

    // A link that leads to something other than a file or a folder is
    // refused: the device or FIFO stays as it is.
    void linkToASpecialFileIsRefused() {
        const auto folder = root() / "special-link";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        QCOMPARE(::mkfifo((folder / "pipe").c_str(), 0644), 0);
        const auto target = folder / "MergedIMG.jpg";
        std::filesystem::create_symlink("pipe", target);
        // Opening a FIFO with nobody at the other end can block for good. The limit of ten seconds
        // turns such a hang into a failed check.
        const ProcessResult r = runBatch({(folder / "list.txt").native(), m_good.native(), m_good.native()},
                                         std::chrono::seconds(10));
        verifyRefusal(r, "无法创建文件 " + target.string(), "不是普通文件", {(folder / "list.txt").string()});
        QVERIFY(std::filesystem::is_fifo(folder / "pipe"));
        QVERIFY(std::filesystem::is_symlink(target));
        verifyNoTemporary(folder);
    }

    // Root saving over a user's file: the new file keeps its owner, group
    // and permission bits.
    void replacedFileKeepsItsOwnerAndGroup() {
        if (::geteuid() != 0) {
            QSKIP("giving a file to another user needs root; skipped");
        }
        const auto folder = root() / "owned";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const auto target = folder / "MergedIMG.jpg";
        writeBytes(target, kOld);
        // The number 1234 needs no account behind it, as the system stores plain ids. It differs
        // from root's id 0, so a new file simply left to root would be noticed.
        QCOMPARE(::chown(target.c_str(), 1234, 1234), 0);
        QCOMPARE(::chmod(target.c_str(), 0640), 0);
        const ProcessResult r = runBatch({(folder / "list.txt").native(), m_good.native(), m_good.native()});
        QVERIFY2(r.exited && r.exitCode == 0, r.err.c_str());
        struct stat st {};
        QCOMPARE(::stat(target.c_str(), &st), 0);
        QCOMPARE(st.st_uid, uid_t{1234});
        QCOMPARE(st.st_gid, gid_t{1234});
        // The mask removes the file type from st_mode and leaves the permission bits with the
        // set-id and sticky bits.
        QCOMPARE(int(st.st_mode & 07777), 0640);
        QCOMPARE(readPicture(target).size(), QSize(82, 30));
        verifyNoTemporary(folder);
    }

    // A new file gets the mode the creation mask of the program gives.
    void newFileTakesTheCreationMask_data() {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("mode");
        // The expected mode is 0666 without the bits of the mask: 022 leaves 0644, and 027 leaves
        // 0640.
        QTest::newRow("022") << 022 << 0644;
        QTest::newRow("027") << 027 << 0640;
        QTest::newRow("077") << 077 << 0600;
        QTest::newRow("002") << 002 << 0664;
    }
    void newFileTakesTheCreationMask() {
        QFETCH(int, mask);
        QFETCH(int, mode);
        const auto folder = root() / "masked";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // The child inherits the mask.
        const mode_t previous = ::umask(static_cast<mode_t>(mask));
        const ProcessResult r = runBatch({(folder / "list.txt").native(), m_good.native(), m_good.native()});
        ::umask(previous);
        QVERIFY2(r.exited && r.exitCode == 0, r.err.c_str());
        QCOMPARE(int(std::filesystem::status(folder / "MergedIMG.jpg").permissions()), mode);
    }

    void fullDiskKeepsTheOldFile() {
        const auto disk = root() / "full";
        // Must stay alive until the last check; the mount disappears when this object goes out of
        // scope.
        TmpfsMount mount(disk, "size=256k");
        if (!mount.mounted()) {
            QSKIP("mounting a small tmpfs is not permitted here (needs root); skipped");
        }
        writeBytes(disk / "MergedIMG.jpg", kOld);
        // The source lies outside the small disk, so only the output uses its space. Its pixels
        // take 800 x 800 x 3 = 1,920,000 bytes, and two such pictures of noise do not compress to
        // below 256 KiB.
        const auto noise = writeNoise(root() / "in" / "noise.png", 800, 800);
        // The first argument decides the folder even when it is not a picture.
        const ProcessResult r = runBatch({(disk / "list.txt").native(), noise.native(), noise.native()});
        verifyRefusal(r, "无法创建文件 " + (disk / "MergedIMG.jpg").string(), "No space left on device",
                      {(disk / "list.txt").string()});
        QCOMPARE(fileBytes(disk / "MergedIMG.jpg"), kOld);
        verifyNoTemporary(disk);
        // Nothing unnamed holds the space either: a file of nearly all of it fits.
        writeBytes(disk / "fill", std::string(200 * 1024, 'f'));
        // The size is compared because a write cut short by a full disk would leave a smaller
        // file: 200 KiB must fit beside the old output in the 256 KiB.
        QCOMPARE(std::filesystem::file_size(disk / "fill"), 200u * 1024);
    }

    void outputNameTakenByAFolder() {
        const auto folder = root() / "taken";
        // A folder holds the output name, and the file inside it shows whether the program removed
        // or emptied that folder to make room.
        std::filesystem::create_directories(folder / "MergedIMG.jpg");
        writeBytes(folder / "MergedIMG.jpg" / "keep.txt", "kept");
        const ProcessResult r = runBatch({(folder / "x.txt").native(), m_good.native(), m_good.native()});
        verifyRefusal(r, "无法创建文件 " + (folder / "MergedIMG.jpg").string(), "Is a directory",
                      {(folder / "x.txt").string()});
        QVERIFY(std::filesystem::is_directory(folder / "MergedIMG.jpg"));
        QCOMPARE(fileBytes(folder / "MergedIMG.jpg" / "keep.txt"), std::string("kept"));
        verifyNoTemporary(folder);
    }

    // SIGKILL at moments spread over a save: the target is always either the
    // old file or a complete new picture, and nothing else is left.
    void killedWhileSaving() {
        const auto folder = root() / "killed";
        std::filesystem::create_directories(folder);
        const auto a = writeNoise(folder / "a.jpg", 4000, 3000);
        const auto b = writeNoise(folder / "b.jpg", 3000, 3000);
        const auto target = folder / "MergedIMG.jpg";
        const std::vector<std::string> arguments{a.native(), b.native(), a.native()};
        // An undisturbed run comes first: its duration is the scale for the moments of the kills
        // below.
        const ProcessResult full = runBatch(arguments, std::chrono::seconds(60));
        QCOMPARE(full.exitCode, 0);
        const double whole = full.seconds;
        // The fixed seed gives the same jitter in each run of the test, though where a kill lands
        // still depends on the speed of the machine.
        std::mt19937 random(20240611);
        std::uniform_real_distribution<double> jitter(0.0, 1.0);
        // Runs killed before the new file took the target's name, killed
        // after it, and not killed at all (the kill came too late).
        int killedBefore = 0, killedAfter = 0, finished = 0;
        constexpr int kRuns = 12;
        for (int i = 0; i < kRuns; ++i) {
            writeBytes(target, kOld);
            ProcessOptions options = batchOptions(root() / "config");
            // Each run gets its own slice of time with a random point in it. The delays go from
            // 0.3 of the whole duration (i = 0, jitter 0) to just under 0.3 + 0.8 x 12 / 12 = 1.1
            // (i = 11). If a whole save takes 2 s, that is 0.6 s to 2.2 s, so the last ones may
            // come too late.
            options.killAfter = std::chrono::microseconds(
                static_cast<long long>(whole * 1e6 * (0.3 + 0.8 * (i + jitter(random)) / kRuns)));
            const ProcessResult r = runProcess(QUILTORA_EXE, arguments, options);
            // Only two endings are allowed: a normal exit with code 0, or death by the signal sent
            // here. A crash or an error exit fails.
            QVERIFY(r.exited ? r.exitCode == 0 : r.signal == SIGKILL);
            const bool oldFile = fileBytes(target) == kOld;
            if (!oldFile) {
                // Anything but the old file must be a complete new picture.
                ProcessOptions check;
                // djpeg decodes the whole file, and -strict makes it treat warnings as errors, so
                // a JPEG that ends early is not accepted.
                check.timeout = std::chrono::seconds(30);
                const ProcessResult djpeg = runProcess(
                    "/usr/bin/djpeg", {"-strict", "-outfile", "/dev/null", target.native()}, check);
                QVERIFY2(djpeg.exited && djpeg.exitCode == 0, djpeg.err.c_str());
            }
            if (r.exited) {
                QVERIFY2(!oldFile, "a save that ended with exit code 0 left the old file");
                ++finished;
            } else {
                // The condition picks which of the two counters is incremented.
                ++(oldFile ? killedBefore : killedAfter);
            }
            // SIGKILL cannot be caught, so the program gets no chance to clean up: a temporary
            // file with such a name at the moment of the kill would still be here.
            verifyNoTemporary(folder);
        }
        const QString figures =
            QString("whole save %1 s; of %2 runs %3 killed while saving left the old file, "
                    "%4 killed after the rename left the new one, %5 finished")
                .arg(whole, 0, 'f', 2)
                .arg(kRuns)
                .arg(killedBefore)
                .arg(killedAfter)
                .arg(finished);
        qInfo("%s", qPrintable(figures));
        // Without a kill that left the old file the test has not shown what it is for, so it
        // reports a skip instead of a pass.
        if (killedBefore == 0) {
            QSKIP(qPrintable("no kill landed while saving: " + figures));
        }
    }

    // A picture changed after it was read (added to the list) and before the
    // merge: deleted, replaced by garbage, cut short or by another picture.
    void pictureChangedAfterReading_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("deleted") << "delete"
                                 << "No such file";
        QTest::newRow("replaced by garbage") << "garbage"
                                             << "更改";
        // No reason is fixed for this row: the empty text is contained in every message, so only
        // the start of the message is checked.
        QTest::newRow("cut to half") << "truncate"
                                     << "";
        QTest::newRow("replaced by a larger picture") << "larger"
                                                      << "更改";
        QTest::newRow("replaced by a BMP") << "bmp"
                                           << "更改";
    }
    void pictureChangedAfterReading() {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        const auto folder = root() / "changed";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const auto picture = writeNoise(folder / "p.jpg", 300, 200);
        const auto other = writePicture(folder / "other.png", {Kind::Png, 30, 20, kRed});
        const std::vector<std::filesystem::path> pictures{other, picture};
        // Read as when it was added, and merged once for the preview.
        merge::MergedCopy copy;
        // The outcome keeps what was learned from the pictures at this moment. The file is changed
        // only afterwards, so renderPreview below works from knowledge that is out of date.
        const merge::MergeOutcome outcome = merge::MergeToStream(pictures, {}, merge::kMimeJpeg, copy);
        QVERIFY(!copy.empty());

        if (change == "delete") {
            std::filesystem::remove(picture);
        } else if (change == "garbage") {
            writeBytes(picture, std::string(5000, 'g'));
        } else if (change == "truncate") {
            const std::string bytes = fileBytes(picture);
            writeBytes(picture, bytes.substr(0, bytes.size() / 2));
        } else if (change == "larger") {
            writePicture(picture, {Kind::Jpeg, 600, 400, kRed});
        } else {
            // The file keeps its name p.jpg, so its extension and its content no longer agree.
            writePicture(picture, {Kind::Bmp, 300, 200, kRed});
        }
        const std::string named = "无法读取图片：" + picture.string();

        // The preview drawn from the earlier reading.
        try {
            (void)merge::renderPreview(outcome, QSize(100, 40));
            // The larger picture and the BMP are both readable, so a drawn preview is accepted for
            // them, as is a refusal with the expected reason. The other three changes must throw.
            if (change != "larger" && change != "bmp") {
                QFAIL("the preview of a changed picture was drawn");
            }
        } catch (const imaging::ImagingError& error) {
            QVERIFY2(std::string(error.what()).starts_with(named), error.what());
            QVERIFY2(QString::fromUtf8(error.what()).contains(reason), error.what());
        }

        // The merge itself.
        const auto target = folder / "MergedIMG.jpg";
        // Written just before the merge, so the bytes show afterwards whether the target was
        // replaced or left alone.
        writeBytes(target, kOld);
        try {
            merge::MergeToFile(pictures, {}, merge::kMimeJpeg, target);
            // This merge starts from the paths and not from the earlier outcome, so a complete
            // picture of another size or format may be merged. A deleted, garbage or halved one
            // may not.
            QVERIFY2(change == "larger" || change == "bmp", "a broken picture was merged");
            QVERIFY(fileBytes(target) != kOld);
        } catch (const imaging::ImagingError& error) {
            QVERIFY2(std::string(error.what()).starts_with(named), error.what());
            QCOMPARE(fileBytes(target), kOld);
        }
        verifyNoTemporary(folder);
    }

    // Files that are not files: reading them would block or never end.
    void specialFilesAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("FIFO named x.jpg") << "x.jpg";
        QTest::newRow("link to /dev/zero named z.jpg") << "z.jpg";
        QTest::newRow("folder named d.png") << "d.png";
    }
    void specialFilesAreRefused() {
        QFETCH(QString, name);
        const auto folder = root() / "special";
        std::filesystem::create_directories(folder);
        const auto path = folder / name.toStdString();
        // Clears what an earlier run of the row left. For a symbolic link it removes the link
        // itself, not the file it leads to.
        std::filesystem::remove_all(path);
        if (name == "x.jpg") {
            QCOMPARE(::mkfifo(path.c_str(), 0644), 0);
        } else if (name == "z.jpg") {
            std::filesystem::create_symlink("/dev/zero", path);
        } else {
            std::filesystem::create_directory(path);
        }
        // The good picture stands first, so the output folder is "in" and the checks below look
        // there. The time limit catches a read that blocks on the FIFO or never reaches the end of
        // /dev/zero.
        const ProcessResult r = runBatch({m_good.native(), path.native()}, std::chrono::seconds(10));
        verifyRefusal(r, "无法读取图片：" + path.string(), "");
        verifyNoTemporary(root() / "in");
        // Holds only while no other test saves into "in"; the others name a folder of their own in
        // the first argument.
        QVERIFY(!std::filesystem::exists(root() / "in" / "MergedIMG.jpg"));
    }

    // Two thousand pictures at once: every one is open during a horizontal
    // merge; none stays open afterwards, whether the merge worked or not.
    void manyPicturesLeakNoDescriptor() {
        const auto folder = root() / "many";
        std::filesystem::create_directories(folder);
        // One picture is encoded and its bytes are copied 1999 times, which is much faster than
        // encoding each.
        const std::string png = fileBytes(writePicture(folder / "p0.png", {Kind::Png, 3, 2, kRed}));
        std::vector<std::filesystem::path> paths{folder / "p0.png"};
        for (int i = 1; i < 2000; ++i) {
            // Appended piece by piece: GCC 12 reports a false -Wrestrict for
            // the operator+ chain at -O3.
            std::string name = "p";
            name += std::to_string(i);
            name += ".png";
            paths.push_back(folder / name);
            writeBytes(paths.back(), png);
        }
        // Taken after the pictures are written and before the first merge, so what is left open
        // later comes from the merges.
        const int before = openDescriptors();
        merge::MergedCopy copy;
        merge::MergeToStream(paths, {merge::Layout::Horizontal, 0, 80}, merge::kMimePng, copy);
        // With a spacing of 0 the width is 2000 x 3 = 6000.
        QCOMPARE(readPicture(copy).size(), QSize(6000, 2));
        QCOMPARE(openDescriptors(), before);
        auto broken = paths;
        // The missing picture stands late in the list, after 1500 good ones, so the failure comes
        // when many files may already be open and have to be closed again.
        broken[1500] = folder / "missing.png";
        QVERIFY_THROWS_EXCEPTION(
            imaging::ImagingError,
            merge::MergeToStream(broken, {merge::Layout::Horizontal, 0, 80}, merge::kMimePng, copy));
        QCOMPARE(openDescriptors(), before);

        // The real program with 2000 arguments.
        writeSettingsFile(root() / "config", true, 0, 80);
        std::vector<std::string> arguments;
        for (const auto& p : paths) {
            arguments.push_back(p.native());
        }
        const ProcessResult r = runBatch(arguments, std::chrono::seconds(120));
        // The settings go before the checks, which may return early. Left in place, they would
        // change the other runs that share this folder, and those expect the default width of 82.
        std::filesystem::remove_all(root() / "config");
        QVERIFY2(r.exited && r.exitCode == 0, r.err.c_str());
        QCOMPARE(readPicture(folder / "MergedIMG.jpg").size(), QSize(6000, 2));
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the .moc file has to be included below
// it; without that its meta-object code would be missing at link time.
QUILTORA_TEST_GUILESS_MAIN(TestFaults)
#include "test_faults.moc"
