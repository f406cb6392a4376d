// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/container_checks.h"
#include "merge/merger.h"
#include "support/bombs.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

using namespace quiltora::testing;
namespace imaging = quiltora::imaging;
namespace merge = quiltora::merge;

namespace {

// The span borrows the string's bytes and copies nothing, so the string has to outlive it. The
// tests therefore keep each picture in a named variable while a reader is in use.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Returns the check's verdict: an empty string means the layout is accepted, anything else is the
// reason for refusal.
std::string checkPng(const std::string& s) {
    return imaging::checkPngStructure(imaging::readerOf(bytesOf(s)), s.size());
}

std::string checkBmp(const std::string& s) {
    return imaging::checkBmpStructure(imaging::readerOf(bytesOf(s)), s.size());
}

// A hand-made JPEG stream: SOI, an APP1 segment whose payload looks like
// markers, a frame header, `scans` scans whose entropy data holds a stuffed
// zero and a restart marker, EOI, then trailing bytes that look like a scan.
std::string syntheticJpeg(int scans, const std::string& beforeMarkers = "\xFF") {
    // The lengths are spelled out because later segments contain zero bytes; built from the bare
    // literal, such a segment would end at its first zero.
    std::string out("\xFF\xD8", 2);
    // The length 00 06 counts its own two bytes plus four of payload. A counter that searched for
    // FF DA instead of skipping by length would find two scans too many here.
    out += std::string("\xFF\xE1\x00\x06\xFF\xDA\xFF\xDA", 8);
    // A progressive frame (FF C2) with 8-bit samples, 16 x 16 and one component. It brings the
    // bytes before the first scan to 2 + 8 + 13 = 23, which the truncation cases rely on.
    out += std::string("\xFF\xC2\x00\x0B\x08\x00\x10\x00\x10\x01\x01\x11\x00", 13);
    for (int i = 0; i < scans; ++i) {
        out += beforeMarkers + std::string("\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 9);
        // FF 00 is a data byte and FF D0 a marker without a length. Taking FF D0 for a segment
        // would read the next two bytes as its size and jump past the following scans.
        out += std::string("\x12\xFF\x00\x34\xFF\xD0\x56", 7);
    }
    out += std::string("\xFF\xD9", 2);
    out += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    return out;
}

// An 8-bit run-length BMP of `width` x `height` with the given codes.
std::string rleBmp(std::int32_t width, std::int32_t height, const std::string& codes) {
    // 8 is the bits a pixel and 1 the BMP compression code for 8-bit run lengths.
    return bmpFile(width, height, 8, 1, codes);
}

} // namespace

// Pictures built to hurt: bombs that declare huge sizes, thousands of scans or
// gigabytes of metadata in a few kilobytes, and the container checks that stop
// them before any decoder runs.
class TestHostilePictures : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // The directory lasts as long as the test object, so files written for one row are still there
    // when the next row runs.
    std::filesystem::path root() const { return m_dir.path().toStdString(); }

private Q_SLOTS:
    // Qt Test runs the slot of the same name without "_data" once for each row added here. QFETCH
    // finds a column by its name and type, so a change to either has to be made in both slots.
    void jpegScansAreCounted_data() {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<int>("stopAfter");
        QTest::addColumn<int>("scans");
        auto add = [](const char* name, const std::string& s, int stopAfter, int scans) {
            QTest::newRow(name) << QByteArray(s.data(), static_cast<int>(s.size())) << stopAfter << scans;
        };
        add("no scan", syntheticJpeg(0), 100, 0);
        add("one scan, markers inside APP1 and after EOI ignored", syntheticJpeg(1), 100, 1);
        add("ten scans", syntheticJpeg(10), 100, 10);
        add("exactly the limit", syntheticJpeg(100), 100, 100);
        // A result of limit + 1 already says "too many", so the count may stop at 101 without
        // walking the other 4899 scans.
        add("counting stops past the limit", syntheticJpeg(5000), 100, 101);
        add("fill bytes before markers", syntheticJpeg(3, "\xFF\xFF\xFF"), 100, 3);
        // 23 bytes before the first scan, 17 bytes a scan.
        add("truncated inside the third scan header", syntheticJpeg(4).substr(0, 23 + 2 * 17 + 5), 100, 3);
        // The cut leaves 23 + 34 + 3 = 60 bytes, ending at FF DA 00: half a length field, so the
        // third scan is not counted. Two bytes more, as in the row above, complete the length and
        // it is.
        add("truncated inside the third scan's length", syntheticJpeg(4).substr(0, 23 + 2 * 17 + 3), 100, 2);
        add("not a JPEG", "\x89PNG\r\n\x1a\n", 100, 0);
        add("empty", "", 100, 0);
        add("baseline from libjpeg", jpegFile(40, 30, false), 100, 1);
        // The limit is raised to 1000 here; with 100 the count would stop at 101 and could not
        // show that 500 scans are really found.
        add("progressive with 500 scans", withRepeatedScans(jpegFile(40, 30, true), 500), 1000, 500);
    }
    void jpegScansAreCounted() {
        QFETCH(QByteArray, jpeg);
        QFETCH(int, stopAfter);
        QFETCH(int, scans);
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(jpeg.constData()),
                                                  static_cast<std::size_t>(jpeg.size()));
        QCOMPARE(imaging::countJpegScans(imaging::readerOf(bytes), bytes.size(), stopAfter), scans);
    }

    // A JPEG cut short stops before its end marker; an end marker inside a
    // marker segment (an EXIF thumbnail's) does not count.
    void jpegEndIsFound_data() {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<bool>("reachesEnd");
        auto add = [](const char* name, const std::string& s, bool end) {
            QTest::newRow(name) << QByteArray(s.data(), static_cast<int>(s.size())) << end;
        };
        const std::string whole = jpegFile(40, 30, false);
        add("baseline from libjpeg", whole, true);
        add("progressive from libjpeg", jpegFile(40, 30, true), true);
        add("without its end marker", whole.substr(0, whole.size() - 2), false);
        add("cut inside its data", whole.substr(0, whole.size() - 20), false);
        add("cut after the header", whole.substr(0, whole.size() / 2), false);
        // An APP1 segment of length 6 whose four payload bytes are two end markers. Only a walk
        // that skips the segment by its length passes them by.
        const std::string thumbnail = std::string("\xFF\xE1\x00\x06\xFF\xD9\xFF\xD9", 8);
        // Taking size - 4 bytes from offset 2 drops the start marker, which is put back in front,
        // and the real end marker. The only end markers left are those inside APP1.
        add("end marker only inside APP1", "\xFF\xD8" + thumbnail + whole.substr(2, whole.size() - 4), false);
        add("end marker inside APP1 and at the end", "\xFF\xD8" + thumbnail + whole.substr(2), true);
        add("synthetic, bytes after the end", syntheticJpeg(3), true);
        add("not a JPEG", "\x89PNG\r\n\x1a\n", false);
        add("empty", "", false);
    }
    void jpegEndIsFound() {
        QFETCH(QByteArray, jpeg);
        QFETCH(bool, reachesEnd);
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(jpeg.constData()),
                                                  static_cast<std::size_t>(jpeg.size()));
        QCOMPARE(imaging::jpegReachesEnd(imaging::readerOf(bytes), bytes.size()), reachesEnd);
    }

    void jpegScanLimit() {
        // The pair pins the limit from both sides: kMaxJpegScans scans are accepted and one more
        // is refused, so an off-by-one in the comparison fails one of the two.
        const std::string many = withRepeatedScans(jpegFile(40, 30, true), imaging::kMaxJpegScans + 1);
        const std::string ok = withRepeatedScans(jpegFile(40, 30, true), imaging::kMaxJpegScans);
        QVERIFY(imaging::checkJpegStructure(imaging::readerOf(bytesOf(ok)), ok.size()).empty());
        QVERIFY(!imaging::checkJpegStructure(imaging::readerOf(bytesOf(many)), many.size()).empty());
    }

    // The coefficient buffer a multi-scan JPEG is decoded through: 128 bytes
    // a block; chroma halved both ways has 6 blocks a 16 x 16 macroblock.
    void jpegFramesAreRead_data() {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<qulonglong>("coefficientBytes");
        auto add = [](const char* name, const std::string& s, bool progressive, qulonglong bytes) {
            QTest::newRow(name) << QByteArray(s.data(), static_cast<int>(s.size())) << progressive << bytes;
        };
        add("baseline 16 x 16", jpegFile(16, 16, false), false, 6 * 128);
        add("progressive 16 x 16", jpegFile(16, 16, true), true, 6 * 128);
        // Luma is 3 blocks across and 2 down; each chroma plane is 9 samples wide, so 2 blocks
        // across and 1 down. That makes 6 + 4 = 10 blocks or 1280 bytes, not the 12 blocks of two
        // whole macroblocks.
        add("progressive 17 x 16: a partial macroblock", jpegFile(17, 16, true), true, (3 * 2 + 2 * 2) * 128);
        // One component of 16 x 16 is 2 x 2 blocks, so 512 bytes. The two scans refine the same
        // coefficients and do not double the figure.
        add("grey progressive 16 x 16, hand-made", syntheticJpeg(2), true, 4 * 128);
        add("declaring 16000 x 16000", withJpegSize(jpegFile(16, 16, true), 16000, 16000), true,
            6ull * 1000 * 1000 * 128);
    }
    void jpegFramesAreRead() {
        QFETCH(QByteArray, jpeg);
        QFETCH(bool, progressive);
        QFETCH(qulonglong, coefficientBytes);
        const std::string s = jpeg.toStdString();
        const imaging::JpegFrame frame = imaging::readJpegFrame(imaging::readerOf(bytesOf(s)), s.size());
        QVERIFY(frame.found);
        QCOMPARE(frame.progressive, progressive);
        QCOMPARE(qulonglong(frame.coefficientBytes), coefficientBytes);
    }

    void pngChunksAreChecked_data() {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<QString>("reason"); // a part of it; empty: accepted
        auto add = [](const char* name, const std::string& s, const char* reason) {
            QTest::newRow(name) << QByteArray(s.data(), static_cast<int>(s.size()))
                                << QString::fromUtf8(reason);
        };
        const std::string plain = pngFile(8, 8);
        const std::string mib(1 << 20, 'x');
        add("plain", plain, "");
        add("data after IEND", plain + "trailing", "");
        add("uncompressed text of 1 MiB",
            pngFile(8, 8, {pngChunk("tEXt", std::string("Comment\0", 8) + mib)}), "");
        // Ten times 2 MiB is accepted and twenty times is refused below, so the bound is on the
        // sum over the chunks, somewhere between 20 and 40 MiB, and not on a single chunk.
        add("ten zTXt of 2 MiB each",
            pngFile(8, 8, std::vector(10, pngChunk("zTXt", std::string("C\0\0", 3) + deflated(2 << 20)))),
            "");
        // IEND has no data and takes 12 bytes: length, type and checksum of four each. Cutting 14
        // bytes, as in the next row, also takes two bytes of the chunk before it, hence the other
        // reason.
        add("IEND cut off", plain.substr(0, plain.size() - 12), "缺少结束块");
        add("last chunk cut short", plain.substr(0, plain.size() - 14), "超出文件末尾");
        // 33 bytes are the 8-byte signature and the 25-byte IHDR chunk, so the false header lands
        // on a chunk boundary. 3F FF FF FF is one byte less than a gibibyte.
        add("chunk length claiming a gigabyte",
            plain.substr(0, 33) +
                std::string("\x3F\xFF\xFF\xFF"
                            "tEXt",
                            8) +
                plain.substr(33),
            "超出文件末尾");
        // With its top bit dropped this length would be 16, and the 20 bytes that follow would fit
        // as data and checksum. The row fails if the length is masked or read as a negative number
        // and let through.
        add("chunk length over 2^31",
            plain.substr(0, 33) +
                std::string("\x80\x00\x00\x10"
                            "tEXt",
                            8) +
                std::string(20, 'a') + plain.substr(33),
            "超出文件末尾");
        add("zTXt inflating to 100 MiB",
            pngFile(8, 8, {pngChunk("zTXt", std::string("Comment\0\0", 9) + deflated(100 << 20))}),
            "附加信息");
        add("twenty zTXt of 2 MiB each",
            pngFile(8, 8, std::vector(20, pngChunk("zTXt", std::string("C\0\0", 3) + deflated(2 << 20)))),
            "附加信息");
        add("iCCP inflating to 100 MiB",
            pngFile(8, 8, {pngChunk("iCCP", std::string("icc\0\0", 5) + deflated(100 << 20))}), "附加信息");
        // The prefix is the keyword and its zero (18 bytes), compression flag 1, method 0, and two
        // empty strings for language and translated keyword: 22 bytes. The flag is what marks the
        // rest as deflated.
        add("compressed iTXt of 40 MiB",
            pngFile(8, 8,
                    {pngChunk("iTXt", std::string("XML:com.adobe.xmp\0\1\0\0\0", 22) + deflated(40 << 20))}),
            "附加信息");
        add("forty uncompressed text chunks of 1 MiB",
            pngFile(8, 8, std::vector(40, pngChunk("tEXt", std::string("Comment\0", 8) + mib))), "附加信息");
    }
    void pngChunksAreChecked() {
        QFETCH(QByteArray, png);
        QFETCH(QString, reason);
        const std::string verdict = checkPng(png.toStdString());
        // The accepted case needs its own branch: a string contains the empty string whatever it
        // holds, so the search below would pass on a refusal too.
        if (reason.isEmpty()) {
            QVERIFY2(verdict.empty(), verdict.c_str());
        } else {
            QVERIFY2(QString::fromStdString(verdict).contains(reason), verdict.c_str());
        }
    }

    void bmpLayoutIsChecked_data() {
        QTest::addColumn<QByteArray>("bmp");
        QTest::addColumn<QString>("reason");
        auto add = [](const char* name, const std::string& s, const char* reason) {
            QTest::newRow(name) << QByteArray(s.data(), static_cast<int>(s.size()))
                                << QString::fromUtf8(reason);
        };
        const std::string rows(4 * 12, '\x7F'); // 4 x 4, 24-bit: 12 bytes a row
        add("uncompressed, complete", bmpFile(4, 4, 24, 0, rows), "");
        add("uncompressed, top-down", bmpFile(4, -4, 24, 0, rows), "");
        add("uncompressed, one row short", bmpFile(4, 4, 24, 0, rows.substr(12)), "不完整");
        // 16000 rows of 48000 bytes would need 768,000,000 bytes, and the file brings 40.
        add("16000 x 16000 in a hundred bytes", bmpFile(16000, 16000, 24, 0, std::string(40, '\0')),
            "不完整");
        // Codes come in pairs: 04 01 is four pixels of colour 1, 00 00 ends the row, 02 02 and 02
        // 03 fill the second row in two runs, and 00 01 ends the picture.
        add("run-length, valid",
            rleBmp(4, 2, std::string("\x04\x01\x00\x00\x02\x02\x02\x03\x00\x00\x00\x01", 12)), "");
        // 00 03 announces three literal pixels, followed by a zero that pads them to an even
        // count. 00 02 01 00 moves one pixel right and no row on, which stays inside 4 x 2.
        add("run-length, literal run and move",
            rleBmp(4, 2, std::string("\x00\x03\x01\x02\x03\x00\x00\x00\x00\x02\x01\x00\x00\x01", 14)), "");
        add("run-length, run past the row end", rleBmp(4, 2, std::string("\x05\x01\x00\x01", 4)),
            "超出图片范围");
        // The first run fills the single row, 00 00 moves on, and the second run then starts in a
        // row the picture does not have.
        add("run-length, rows past the bottom",
            rleBmp(4, 1, std::string("\x04\x01\x00\x00\x04\x01\x00\x01", 8)), "超出图片范围");
        add("run-length, move outside", rleBmp(4, 2, std::string("\x00\x02\x09\x00\x00\x01", 6)),
            "超出图片范围");
        add("run-length, no end code", rleBmp(4, 2, std::string("\x04\x01\x00\x00", 4)), "不完整");
        add("run-length, top-down", rleBmp(4, -2, std::string("\x04\x01\x00\x01", 4)), "自上而下");
        // The lone end code is well formed, so no run or move can be at fault; the refusal has to
        // come from comparing 256,000,000 declared pixels with two bytes of codes.
        add("run-length, 16000 x 16000 in a few bytes", rleBmp(16000, 16000, std::string("\x00\x01", 2)),
            "远超");
    }
    void bmpLayoutIsChecked() {
        QFETCH(QByteArray, bmp);
        QFETCH(QString, reason);
        const std::string verdict = checkBmp(bmp.toStdString());
        if (reason.isEmpty()) {
            QVERIFY2(verdict.empty(), verdict.c_str());
        } else {
            QVERIFY2(QString::fromStdString(verdict).contains(reason), verdict.c_str());
        }
    }

    // The real program: each bomb is refused in one line that names it, well
    // within the process' time, without the memory the bomb asks for.
    void bombsAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        auto add = [](const char* row, const char* name, const std::string& s, const char* reason) {
            QTest::newRow(row) << QString(name) << QByteArray(s.data(), static_cast<int>(s.size()))
                               << QString::fromUtf8(reason);
        };
        add("PNG declaring 60000 x 60000", "wide.png", pngFile(60000, 60000), "像素过多");
        add("JPEG declaring 60000 x 60000", "wide.jpg", withJpegSize(jpegFile(16, 16, false), 60000, 60000),
            "像素过多");
        add("progressive JPEG declaring 60000 x 60000", "wide-p.jpg",
            withJpegSize(jpegFile(16, 16, true), 60000, 60000), "远超"); // the coefficient check comes first
        // The rows would take 10,800,000,000 bytes, more than 32 bits hold, so the size has to be
        // worked out in a wider type. The expected reason shows that the layout check answers
        // before the pixel limit.
        add("BMP declaring 60000 x 60000", "wide.bmp", bmpFile(60000, 60000, 24, 0, std::string(64, '\0')),
            "不完整");
        add("run-length BMP declaring 16000 x 16000", "rle.bmp",
            rleBmp(16000, 16000, std::string("\x00\x01", 2)), "远超");
        // 4000 x 4000 is a size that blankProgressiveJpegJoins accepts, so the scan count is left
        // as the ground for refusal.
        add("progressive JPEG with 5000 scans", "scans.jpg",
            withRepeatedScans(withJpegSize(jpegFile(64, 64, true), 4000, 4000), 5000), "扫描段");
        // libjpeg allocates every coefficient of a progressive picture before
        // the first scan: before this check, 780 MB and 18 s for 700 bytes.
        add("progressive JPEG of 700 bytes declaring 16000 x 16000", "coefficients.jpg",
            withJpegSize(jpegFile(64, 64, true), 16000, 16000), "远超");
        add("PNG with a zTXt inflating to 100 MiB", "ztxt.png",
            pngFile(8, 8, {pngChunk("zTXt", std::string("Comment\0\0", 9) + deflated(100 << 20))}),
            "附加信息");
        // libpng caps each chunk at 50 MiB but keeps them all: before this
        // check, this 800 KB file took 3.3 GB and almost three minutes.
        add("PNG with twenty zTXt inflating to 40 MiB each", "ztxts.png",
            pngFile(8, 8, std::vector(20, pngChunk("zTXt", std::string("C\0\0", 3) + deflated(40 << 20)))),
            "附加信息");
        add("PNG with an iCCP inflating to 100 MiB", "iccp.png",
            pngFile(8, 8, {pngChunk("iCCP", std::string("icc\0\0", 5) + deflated(100 << 20))}), "附加信息");
        add("PNG chunk claiming a gigabyte", "huge-chunk.png",
            pngFile(8, 8,
                    {std::string("\x3F\xFF\xFF\xFF"
                                 "tEXt",
                                 8)}),
            "超出文件末尾");
    }
    void bombsAreRefused() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const auto folder = root() / "bombs";
        std::filesystem::create_directories(folder);
        // A good picture goes first, so the message has to name the second file and not simply the
        // first argument.
        const auto good = writePicture(folder / "good.png", {Kind::Png, 40, 40, kRed});
        const auto bomb = folder / name.toStdString();
        writeBytes(bomb, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        ProcessOptions options = batchOptions(root() / "config");
        options.timeout = std::chrono::seconds(10);
        options.measureMemory = true;
        // A separate process keeps a crash or runaway allocation out of the test run and gives a
        // peak memory figure for this one picture.
        const ProcessResult r = runProcess(QUILTORA_EXE, {good.native(), bomb.native()}, options);
        QVERIFY(!r.timedOut);
        QVERIFY(r.exited);
        QCOMPARE(r.exitCode, 1);
        const QString err = QString::fromStdString(r.err);
        QVERIFY2(err.startsWith(QString::fromUtf8("Application Error: 无法读取图片：") +
                                QString::fromStdString(bomb.string())),
                 r.err.c_str());
        QVERIFY2(err.contains(reason), r.err.c_str());
        // Exactly one line feed: a warning printed by an image library next to the program's own
        // message would fail here.
        QCOMPARE(err.count('\n'), 1);
        // The folder is shared by the rows, so an output left behind by one bomb would fail the
        // rows after it as well.
        QVERIFY(!std::filesystem::exists(folder / "MergedIMG.jpg"));
#ifndef QUILTORA_SANITIZED
        // 256 MiB expressed in KiB. Sanitizers add memory of their own, so the bound is left out
        // of such builds.
        QVERIFY2(r.peakKiB <= 256 * 1024, qPrintable(QString("peak %1 KiB").arg(r.peakKiB)));
#endif
        qInfo("%s: %.2f s, peak %ld KiB", qPrintable(name), r.seconds, r.peakKiB);
    }

    // JPEGs reduced on load: libvips rounds the reduced size down, so a 1x1
    // picture once became empty (libvips aborted the process) and sides that
    // are not multiples of the reduction were refused as changed files.
    void reducedJpegsJoin_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("partnerHeight");
        QTest::newRow("1x1 beside 40 high") << 1 << 1 << 40;
        QTest::newRow("9x9 beside 2 high") << 9 << 9 << 2;
        QTest::newRow("227x149 reduced by 2") << 227 << 149 << 70;
        QTest::newRow("227x149 reduced by 4") << 227 << 149 << 37;
        QTest::newRow("227x149 reduced by 8") << 227 << 149 << 18;
        QTest::newRow("17x33 beside 1 high") << 17 << 33 << 1;
    }
    void reducedJpegsJoin() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, partnerHeight);
        const auto jpeg = writePicture(root() / "reduced.jpg", {Kind::Jpeg, width, height, kRed});
        const auto partner =
            writePicture(root() / "partner.png", {Kind::Png, 3 * partnerHeight, partnerHeight, kBlue});
        const std::vector<std::filesystem::path> pictures{jpeg, partner};
        merge::MergedCopy copy;
        merge::MergeToStream(pictures, {merge::Layout::Horizontal, 0, 95}, merge::kMimePng, copy);
        const QImage out = readPicture(copy);
        const int common = std::min(height, partnerHeight);
        // The division rounds down: 227 x 149 beside 70 high gives 227 * 70 / 149 = 106, and 17 x
        // 33 beside 1 high gives 0, so nothing of the JPEG remains and the output is the partner
        // alone.
        const int scaled = width * common / height;
        QCOMPARE(out.size(), QSize(scaled + 3 * common, common));
        // With no column left for the JPEG, pixel 0 already belongs to the blue partner.
        if (scaled > 0) {
            QVERIFY(closeTo(out.pixel(0, common / 2), kRed, 40));
        }
        QVERIFY(closeTo(out.pixel(out.width() - 1, common / 2), kBlue, 40));
    }

    // The most compressible real pictures stay well inside the coefficient
    // bound: a blank progressive picture of 16 megapixels joins.
    void blankProgressiveJpegJoins() {
        const auto blank = root() / "blank.jpg";
        vips::VImage::black(4000, 4000, vips::VImage::option()->set("bands", 3))
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .jpegsave(blank.c_str(), vips::VImage::option()->set("interlace", true)->set("Q", 50));
        const std::vector<std::filesystem::path> pictures{blank};
        merge::MergedCopy copy;
        merge::MergeToStream(pictures, {}, merge::kMimeJpeg, copy);
        QCOMPARE(readPicture(copy).size(), QSize(4000, 4000));
    }

    // Qt reports a top-down BMP's height as negative; such files are valid.
    void topDownBmpJoinsUpright() {
        std::string rows;
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const QColor c = y < 2 ? kRed : kBlue; // first stored row is the top
                // BMP stores blue, green, red. Four pixels make 12 bytes, already a multiple of
                // four, so the rows need no padding.
                rows += static_cast<char>(c.blue());
                rows += static_cast<char>(c.green());
                rows += static_cast<char>(c.red());
            }
        }
        const auto file = root() / "topdown.bmp";
        writeBytes(file, bmpFile(4, -4, 24, 0, rows));
        // The header has to give the height without its sign; -4 kept in an unsigned field would
        // become 4294967292.
        const imaging::PictureHeader header = imaging::readHeader(file);
        QCOMPARE(header.width, 4u);
        QCOMPARE(header.height, 4u);
        const std::vector<std::filesystem::path> pictures{file};
        merge::MergedCopy copy;
        merge::MergeToStream(pictures, {}, merge::kMimePng, copy);
        const QImage out = readPicture(copy);
        QCOMPARE(out.size(), QSize(4, 4));
        // PNG output loses nothing, so a tolerance of 2 is enough. A picture joined upside down
        // would show blue here and red at the bottom.
        QVERIFY(closeTo(out.pixel(1, 0), kRed, 2));
        QVERIFY(closeTo(out.pixel(1, 3), kBlue, 2));
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its generated moc code has to be included
// here, after the class.
QUILTORA_TEST_GUILESS_MAIN(TestHostilePictures)
#include "test_hostile_pictures.moc"
