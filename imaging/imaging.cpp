// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging.h"
#include "exif.h"
#include "gif_decoder.h"
#include "heif_container.h"
#include "heif_decoder.h"
#include "internal.h"
#include "jpeg_codec.h"
#include "messages.h"
#include "png_decoder.h"
#include "tiff_reader.h"
#include "webp_decoder.h"

#include "container_checks.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace quiltora::imaging {
namespace detail {

// Decides whether a file is a picture that can be read, how large it is when upright, and whether
// a result fits its output format. readHeader opens the file, tells the format by its first bytes
// and checks the container's structure before a decoder sees it; then it applies the pixel limit
// and the orientation. Trouble found here with a file goes through refuse, which throws a
// PictureError naming the path in displayable form. checkPicture and decodesCleanly start from
// readHeader and look further into the data. The remaining functions set process-wide limits and
// describe the readable types for dialogs.
[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& reason) {
    if (reason.empty()) {
        throw PictureError(message(QT_TRANSLATE_NOOP("quiltora", "无法读取图片：%1"), {displayPath(path)}));
    }
    throw PictureError(
        message(QT_TRANSLATE_NOOP("quiltora", "无法读取图片：%1（%2）"), {displayPath(path), reason}));
}

// Opens a picture file for reading without ever blocking: FIFOs, devices and
// folders are refused before anything is read from them.
Descriptor openPicture(const std::filesystem::path& path) {
    platform::OpenedFile opened = platform::openForReading(path);
    // Tested before the missing descriptor, so that a folder or FIFO is reported in plain words
    // and not with a system error.
    if (opened.notRegular) {
        refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "不是普通文件")));
    }
    if (!opened.file) {
        refuse(path, platform::errorText(opened.error));
    }
    // A member of a local is not moved implicitly on return, hence the explicit move.
    return std::move(opened.file);
}

// Tells the format by content alone; the file's extension plays no part. Each test first asks
// whether enough bytes were read, so a very short file is not matched against the zeros that fill
// the rest of `head`.
std::optional<Format> sniff(int fd) {
    // Enough for a HEIF file's 'ftyp' box with its list of brands.
    std::array<unsigned char, 128> head{};
    const std::size_t n = platform::readFullyAt(fd, head.data(), head.size(), 0);
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        return Format::Jpeg;
    }
    static constexpr std::array<unsigned char, 8> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 8 && std::equal(kPng.begin(), kPng.end(), head.begin())) {
        return Format::Png;
    }
    // Bytes 4 to 7 hold the RIFF chunk's length, which differs from file to file and is left out
    // of the comparison.
    if (n >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
        return Format::Webp;
    }
    if (n >= 6 &&
        (std::memcmp(head.data(), "GIF87a", 6) == 0 || std::memcmp(head.data(), "GIF89a", 6) == 0)) {
        return Format::Gif;
    }
    // Two letters are a weak signature, so other files may match too; readHeader has the structure
    // checked before it uses the answer.
    if (n >= 2 && head[0] == 'B' && head[1] == 'M') {
        return Format::Bmp;
    }
    // Classic TIFF (42) and BigTIFF (43), in either byte order.
    if (n >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                   (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)))) {
        return Format::Tiff;
    }
    // Only the bytes really read are passed on. An empty result means that no known format
    // matched.
    return heifFormatOf(std::span<const std::uint8_t>(head.data(), n));
}

} // namespace detail

namespace {

using detail::Descriptor;
using detail::openPicture;
using detail::refuse;
using detail::sniff;

} // namespace

namespace detail {

// A BMP through Qt's codec, read from an open descriptor.
class BmpReader {
public:
    explicit BmpReader(int fd) {
        // The codec reads on from the file's position.
        platform::rewindFile(fd);
        // The descriptor stays the caller's: Qt does not close it, and it has to remain open for
        // as long as this reader is used.
        m_file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
        m_reader.setDevice(&m_file);
        // Naming the format keeps Qt from trying its other codecs on the content.
        m_reader.setFormat("bmp");
        m_reader.setAutoTransform(false);
    }
    QImageReader& reader() { return m_reader; }

private:
    // Declared before m_reader, which points to it, so that the reader is destroyed first.
    QFile m_file;
    QImageReader m_reader;
};

QImage readBmp(int fd, const std::filesystem::path& path) {
    BmpReader bmp(fd);
    // A run-length coded picture may skip pixels (delta and end-of-line
    // codes) and the reader leaves them as it finds them. It decodes into a
    // picture it is given when size and format match, so it gets one whose
    // every pixel is set: transparent, black or the palette's first colour,
    // the same at every decode.
    QImage decoded;
    // Size and format come from the header; no pixels are decoded yet.
    const QSize size = bmp.reader().size();
    const QImage::Format format = bmp.reader().imageFormat();
    // When either is unknown, `decoded` stays a null image and read makes its own.
    if (size.isValid() && format != QImage::Format_Invalid) {
        decoded = QImage(size, format);
        decoded.fill(0);
    }
    if (!bmp.reader().read(&decoded)) {
        refuse(path, bmp.reader().errorString().toStdString());
    }
    return decoded;
}

// A ReadAt over an open file: reads at offsets, so it needs no file position
// and may be called from any thread. A short count means the file ended or
// could not be read there.
ReadAt fileReader(int fd) {
    // Captures the descriptor's number, not its ownership: the file has to stay open for as long
    // as the returned function is in use.
    return [fd](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
        return platform::readFullyAt(fd, into.data(), into.size(), offset);
    };
}

// The size of an open picture file; refuses it with the system's reason.
std::uint64_t pictureSize(const std::filesystem::path& path, int fd) {
    const std::optional<std::uint64_t> size = platform::fileSize(fd);
    if (!size) {
        // The system's error is fetched straight after the failed call, before another call can
        // replace it.
        refuse(path, platform::errorText(platform::lastError()));
    }
    return *size;
}

// Each check returns an empty string for a structure it accepts and otherwise the reason, which
// refuse puts into the message. Reading goes by offset, so the descriptor can be handed to a
// decoder afterwards.
void checkContainer(const std::filesystem::path& path, int fd, Format format) {
    const ReadAt read = fileReader(fd);
    const std::uint64_t size = pictureSize(path, fd);
    std::string reason;
    // With no default case, a compiler that warns of unhandled enumerators points here when a
    // Format is added.
    switch (format) {
    case Format::Jpeg:
        reason = checkJpegStructure(read, size);
        break;
    case Format::Png:
        reason = checkPngStructure(read, size);
        break;
    case Format::Bmp:
        reason = checkBmpStructure(read, size);
        break;
    case Format::Webp:
        reason = checkWebpStructure(read, size);
        break;
    case Format::Gif:
        reason = checkGifStructure(read, size);
        break;
    case Format::Tiff:
        reason = checkTiffStructure(read, size);
        break;
    case Format::Heif:
    // Both formats share the same box structure and so the same check.
    case Format::Avif:
        reason = checkHeifStructure(read, size);
        break;
    }
    if (!reason.empty()) {
        refuse(path, reason);
    }
}

} // namespace detail

namespace {

using detail::checkContainer;

// EXIF orientations 5 to 8 include a quarter turn, which exchanges width and height; 2 to 4 only
// mirror or turn by 180 degrees.
bool swapsSides(int orientation) {
    return orientation >= 5;
}

void checkPixels(const std::filesystem::path& path, std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) {
        refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "图片尺寸为零")));
    }
    // Sides of up to 32 bits cannot overflow the 64-bit product.
    if (width * height > kMaxPicturePixels) {
        refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "图片像素过多，超过 %1 像素的上限"),
                             {std::to_string(kMaxPicturePixels)}));
    }
}

} // namespace

// Turns a path into text for messages. ASCII control characters become '?', sequences with a
// fitting lead byte and continuation bytes are copied, and any other byte becomes U+FFFD. The
// result may differ from the real name, so it must not be used to open the file.
std::string displayPath(const std::filesystem::path& path) {
    const std::string raw = platform::pathToUtf8(path);
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto c = static_cast<unsigned char>(raw[i]);
        int len = 0;
        if (c < 0x80) {
            // A line break or escape character in a file name would otherwise disturb the message
            // around it.
            out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII characters, so they are left with
        // a length of 0.
        if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            len = 4;
        }
        // A length of 0 marks a byte that cannot start a sequence. The bounds test has to come
        // before the loop, which reads the bytes that follow.
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= raw.size();
        for (int k = 1; ok && k < len; ++k) {
            ok = (static_cast<unsigned char>(raw[i + static_cast<std::size_t>(k)]) & 0xC0) == 0x80;
        }
        if (ok) {
            out.append(raw, i, static_cast<std::size_t>(len));
            i += static_cast<std::size_t>(len);
        } else {
            out.append("\xEF\xBF\xBD");
            // Moves on by one byte only, so that a good character after a broken one survives: the
            // bytes E4 41 give U+FFFD and then 'A'.
            ++i;
        }
    }
    return out;
}

// These settings hold for the whole process, so they belong before the first picture is read. Qt's
// limit is in MiB: 4 bytes for each pixel allowed, plus 64 MiB to spare.
Runtime::Runtime(const char*) {
    // A horizontal merge keeps every picture open at once.
    platform::raiseOpenFileLimit();
    platform::returnLargeBlocksToTheSystem();
    // Qt refuses BMPs over 256 MiB by default; our own pixel limit applies.
    QImageReader::setAllocationLimit(static_cast<int>(kMaxPicturePixels * 4 / (1024 * 1024) + 64));
}

Runtime::~Runtime() = default;

// Returns the upright size; anything that rules the picture out is thrown. BMP and HEIF/AVIF
// return early, while the other formats meet again at the end for the pixel check and the
// orientation.
PictureHeader readHeader(const std::filesystem::path& path) {
    Descriptor fd = openPicture(path);
    const std::optional<Format> format = sniff(fd.get());
    if (!format) {
        // The message lists the names from readableTypes, so it follows that table when a type is
        // added.
        std::string names;
        for (const PictureType& type : readableTypes()) {
            names += names.empty() ? "" : ", ";
            names += type.name;
        }
        refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "不是可以读取的图片（%1）"), {names}));
    }
    // Has to come before the branches below, which open the file with the format's decoder.
    checkContainer(path, fd.get(), *format);
    PictureHeader header;
    header.format = *format;
    if (*format == Format::Bmp) {
        detail::BmpReader bmp(fd.get());
        QSize size = bmp.reader().size();
        // Qt gives a top-down BMP's height as negative; it decodes upright.
        if (size.width() > 0 && size.height() < 0 && size.height() > std::numeric_limits<int>::min()) {
            // The lowest int is excluded by the condition because its negation overflows. A height
            // of -600 becomes 600.
            size.setHeight(-size.height());
        }
        // isValid accepts a side of 0; checkPixels refuses that with its own message.
        if (!size.isValid()) {
            refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "BMP 文件头无效")));
        }
        checkPixels(path, static_cast<std::uint64_t>(size.width()),
                    static_cast<std::uint64_t>(size.height()));
        header.width = static_cast<std::uint32_t>(size.width());
        header.height = static_cast<std::uint32_t>(size.height());
        return header;
    }
    if (*format == Format::Heif || *format == Format::Avif) {
        // libheif applies the file's own transformations; its size is the
        // upright one and an EXIF orientation is not applied on top.
        const HeifDecoder heif(std::move(fd), path);
        checkPixels(path, heif.width(), heif.height());
        header.width = heif.width();
        header.height = heif.height();
        return header;
    }
    std::uint32_t storedWidth = 0, storedHeight = 0;
    if (*format == Format::Jpeg) {
        // The decoder is handed the descriptor itself, so `fd` must not be used after this. Only
        // one of these branches runs for a file.
        const JpegDecoder jpeg(fd.release(), path);
        // Refused here, while only the header has been looked at, so that the picture does not
        // fail later when its pixels are wanted.
        if (!jpeg.decodesToRgb() && !jpeg.decodesToCmyk()) {
            refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "不支持的 JPEG 颜色空间")));
        }
        storedWidth = jpeg.width();
        storedHeight = jpeg.height();
        header.orientation = exifOrientation(jpeg.exif());
    } else if (*format == Format::Png) {
        const PngDecoder png(fd.release(), path);
        storedWidth = png.width();
        storedHeight = png.height();
        header.orientation = exifOrientation(png.exif());
    } else if (*format == Format::Webp) {
        const WebpDecoder webp(fd.release(), path);
        storedWidth = webp.width();
        storedHeight = webp.height();
        header.orientation = exifOrientation(webp.exif());
    } else if (*format == Format::Tiff) {
        const TiffDecoder tiff(fd.release(), path);
        storedWidth = tiff.width();
        storedHeight = tiff.height();
        // For TIFF the decoder supplies the orientation itself, with no EXIF block to parse here.
        header.orientation = tiff.orientation();
    } else {
        // No orientation is read for a GIF, so the header keeps its default.
        const GifDecoder gif(fd.release(), path);
        storedWidth = gif.width();
        storedHeight = gif.height();
    }
    // The stored size will do, since exchanging the sides changes neither their product nor
    // whether one is zero.
    checkPixels(path, storedWidth, storedHeight);
    const bool swap = swapsSides(header.orientation);
    // A picture stored as 4000 x 3000 with orientation 6 is reported as 3000 x 4000.
    header.width = swap ? storedHeight : storedWidth;
    header.height = swap ? storedWidth : storedHeight;
    return header;
}

// Adds to readHeader a test that a JPEG's data reaches its end marker, which tells a file cut
// short from a whole one. For other formats the result is readHeader's alone.
PictureHeader checkPicture(const std::filesystem::path& path) {
    const PictureHeader header = readHeader(path);
    if (header.format == Format::Jpeg) {
        // Opened a second time because readHeader keeps its descriptor to itself and gives back
        // only the header.
        const Descriptor fd = openPicture(path);
        const ReadAt read = detail::fileReader(fd.get());
        if (!jpegReachesEnd(read, detail::pictureSize(path, fd.get()))) {
            refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "文件不完整（JPEG 数据在结束标记前中断）")));
        }
    }
    return header;
}

// Asks for the whole picture at about an eighth of its size and throws the pixels away. Only an
// ImagingError becomes false; other exceptions, such as running out of memory, reach the caller.
bool decodesCleanly(const std::filesystem::path& path) {
    try {
        const PictureHeader header = readHeader(path);
        // A side under 8 pixels would divide to 0, so at least one column and one row are asked
        // for.
        const std::uint32_t w = std::max<std::uint32_t>(1, header.width / 8);
        const std::uint32_t h = std::max<std::uint32_t>(1, header.height / 8);
        const auto rows = openRows(path, header, w, h, Alpha::OverWhite);
        constexpr std::uint32_t kBand = 16;
        // Room for 16 rows of 3 bytes a pixel, used again for each band.
        std::vector<std::uint8_t> band(std::size_t{w} * 3 * kBand);
        // Goes down to the last row, so that damage near the end of the picture is met as well.
        // With h = 100 there are six bands of 16 rows and one of 4.
        for (std::uint32_t y = 0; y < h; y += kBand) {
            rows->read(std::min(kBand, h - y), band.data(), std::size_t{w} * 3);
        }
        return true;
    } catch (const ImagingError&) {
        return false;
    }
}

namespace {

// Used for the file dialog and for the message about unreadable files. sniff does not consult it,
// so a new format has to be added in both places.
constexpr PictureType kReadableTypes[] = {
    {"JPEG", "*.jpg;*.jpeg"}, {"PNG", "*.png"},         {"BMP", "*.bmp"},          {"WebP", "*.webp"},
    {"GIF", "*.gif"},         {"TIFF", "*.tif;*.tiff"}, {"HEIF", "*.heic;*.heif"}, {"AVIF", "*.avif"},
};

} // namespace

// The span refers to a constant array with static lifetime, so callers may keep it.
std::span<const PictureType> readableTypes() {
    return kReadableTypes;
}

// Builds pairs of label and patterns, all joined by '|', with the entry for all pictures first.
// The JPEG entry reads "JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg".
std::string openDialogFilter() {
    std::string all;
    for (const PictureType& type : readableTypes()) {
        all += all.empty() ? "" : ";";
        all += type.patterns;
    }
    std::string filter = message(QT_TRANSLATE_NOOP("quiltora", "所有图片")) + " (" + all + ")|" + all;
    for (const PictureType& type : readableTypes()) {
        filter += std::string("|") + type.name + " (" + type.patterns + ")|" + type.patterns;
    }
    return filter;
}

// Throws when the format cannot hold a result of this size. Formats without a test of their own
// below pass as soon as neither side is zero.
void checkEncodable(OutputFormat format, std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) {
        throw ImagingError(message(QT_TRANSLATE_NOOP("quiltora", "拼接结果为空：没有可绘制的像素")));
    }
    if (format == OutputFormat::Jpeg && (width > kMaxJpegSide || height > kMaxJpegSide)) {
        throw ImagingError(
            message(QT_TRANSLATE_NOOP(
                        "quiltora",
                        "拼接结果为 %1 x %2 像素，超过 JPEG 格式每边 %3 像素的上限；请减少图片或保存为 PNG"),
                    {std::to_string(width), std::to_string(height), std::to_string(kMaxJpegSide)}));
    }
    if (format == OutputFormat::Webp && (width > kMaxWebpSide || height > kMaxWebpSide)) {
        throw ImagingError(
            message(QT_TRANSLATE_NOOP(
                        "quiltora",
                        "拼接结果为 %1 x %2 像素，超过 WebP 格式每边 %3 像素的上限；请减少图片或保存为 PNG"),
                    {std::to_string(width), std::to_string(height), std::to_string(kMaxWebpSide)}));
    }
    if (format == OutputFormat::Bmp) {
        // A BMP row is padded to a multiple of 4 bytes: 5 pixels take 15 bytes and are stored in
        // 16.
        const std::uint64_t rowBytes = (width * 24 + 31) / 32 * 4;
        // The 54 bytes are the file header (14) and the info header (40), and the file's size has
        // to fit a 32-bit field. The sides are tested first because the header stores them as
        // signed 32-bit numbers; within that range rowBytes * height also stays inside 64 bits.
        if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || rowBytes * height + 54 > 0xFFFFFFFFull) {
            throw ImagingError(message(
                QT_TRANSLATE_NOOP(
                    "quiltora", "拼接结果为 %1 x %2 像素，超过 BMP 格式 4 GiB 的上限；请保存为 JPEG 或 PNG"),
                {std::to_string(width), std::to_string(height)}));
        }
    }
}

} // namespace quiltora::imaging
