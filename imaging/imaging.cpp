#include "imaging.h"
#include "internal.h"
#include "jpeg_codec.h"
#include "messages.h"
#include "resample.h"

#include "container_checks.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quiltora::imaging {
namespace detail {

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
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        refuse(path, std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        refuse(path, std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "不是普通文件")));
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        refuse(path, std::strerror(errno));
    }
    return fd;
}

std::string takeVipsError() {
    std::string text = vips_error_buffer();
    vips_error_clear();
    if (const auto nl = text.find('\n'); nl != std::string::npos) {
        text.resize(nl);
    }
    return text;
}

std::optional<Format> sniff(int fd) {
    std::array<unsigned char, 8> head{};
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        return Format::Jpeg;
    }
    static constexpr std::array<unsigned char, 8> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 8 && head == kPng) {
        return Format::Png;
    }
    if (n >= 2 && head[0] == 'B' && head[1] == 'M') {
        return Format::Bmp;
    }
    return std::nullopt;
}

} // namespace detail

namespace {

using detail::Descriptor;
using detail::openPicture;
using detail::refuse;
using detail::sniff;
using detail::takeVipsError;

} // namespace

namespace detail {

void checkContainer(const std::filesystem::path& path, int fd, Format format) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        refuse(path, std::strerror(errno));
    }
    const ReadAt read = [fd](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
        std::size_t done = 0;
        while (done < into.size()) {
            const ssize_t n =
                ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        return done;
    };
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::string reason = format == Format::Jpeg  ? checkJpegStructure(read, size)
                               : format == Format::Png ? checkPngStructure(read, size)
                                                       : checkBmpStructure(read, size);
    if (!reason.empty()) {
        refuse(path, reason);
    }
}

} // namespace detail

namespace {

using detail::checkContainer;

vips::VImage vipsLoad(int fd, Format format, int shrink, VipsAccess access) {
    vips::VSource source = vips::VSource::new_from_descriptor(fd);
    auto* options = vips::VImage::option()->set("access", access)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    if (format == Format::Jpeg) {
        return vips::VImage::jpegload_source(source, options->set("shrink", shrink));
    }
    return vips::VImage::pngload_source(source, options);
}

// A BMP through Qt's codec, read from an open descriptor.
class BmpReader {
public:
    explicit BmpReader(int fd) {
        m_file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
        m_reader.setDevice(&m_file);
        m_reader.setFormat("bmp");
        m_reader.setAutoTransform(false);
    }
    QImageReader& reader() { return m_reader; }

private:
    QFile m_file;
    QImageReader m_reader;
};

int orientationOf(const vips::VImage& image) {
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0) {
        return 1;
    }
    const int o = image.get_int(VIPS_META_ORIENTATION);
    return o >= 1 && o <= 8 ? o : 1;
}

bool swapsSides(int orientation) {
    return orientation >= 5;
}

void checkPixels(const std::filesystem::path& path, std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) {
        refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "图片尺寸为零")));
    }
    if (width * height > kMaxPicturePixels) {
        refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "图片像素过多，超过 %1 像素的上限"),
                             {std::to_string(kMaxPicturePixels)}));
    }
}

std::uint32_t ceilDiv(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint32_t>((std::uint64_t{a} + b - 1) / b);
}

// Whether a side decoded with a 1/k reduction fits a stored side: libjpeg
// rounds the reduced size up, libvips down.
bool reducedSideMatches(int actual, std::uint32_t stored, std::uint32_t k) {
    const auto a = static_cast<std::uint32_t>(actual);
    return actual > 0 && (a == stored / k || a == ceilDiv(stored, k));
}

// A BMP decoded into a vips image in memory (3 bands, or 4 with alpha).
vips::VImage bmpToVips(QImage image) {
    const bool alpha = image.hasAlphaChannel();
    image = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const int bands = alpha ? 4 : 3;
    const std::size_t row = static_cast<std::size_t>(image.width()) * bands;
    std::vector<unsigned char> tight(row * static_cast<std::size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(tight.data() + row * static_cast<std::size_t>(y), image.constScanLine(y), row);
    }
    VipsImage* out = vips_image_new_from_memory_copy(tight.data(), tight.size(), image.width(),
                                                     image.height(), bands, VIPS_FORMAT_UCHAR);
    if (out == nullptr) {
        throw vips::VError();
    }
    vips::VImage result(out);
    return result.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

vips::VImage toSrgb8(vips::VImage image) {
    if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        try {
            image = image.icc_transform("srgb", vips::VImage::option()
                                                    ->set("embedded", true)
                                                    ->set("intent", VIPS_INTENT_PERCEPTUAL)
                                                    ->set("depth", 8));
        } catch (const vips::VError&) {
            // A broken profile: take the picture as sRGB, as for one without.
            vips_error_clear();
            image.remove(VIPS_META_ICC_NAME);
        }
    }
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) {
        image = image.cast(VIPS_FORMAT_UCHAR);
    }
    if (image.bands() > 4) {
        image = image.extract_band(0, vips::VImage::option()->set("n", 4));
    }
    return image;
}

vips::VImage applyAlpha(vips::VImage image, Alpha alpha) {
    const bool hasAlpha = image.bands() == 4 || image.bands() == 2;
    if (alpha == Alpha::OverWhite) {
        if (hasAlpha) {
            image =
                image.flatten(vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
            image = image.cast(VIPS_FORMAT_UCHAR);
        }
    } else if (!hasAlpha) {
        image = image.bandjoin_const({255});
    }
    return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

vips::VImage resizeExact(vips::VImage image, std::uint32_t width, std::uint32_t height) {
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    if (image.width() == w && image.height() == h) {
        return image;
    }
    const bool alpha = image.bands() == 4;
    if (alpha) {
        image = image.premultiply();
    }
    const double hscale = static_cast<double>(w) / image.width();
    const double vscale = static_cast<double>(h) / image.height();
    image = image.resize(hscale,
                         vips::VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
    if (alpha) {
        image = image.unpremultiply();
    }
    if (image.format() != VIPS_FORMAT_UCHAR) {
        image = image.cast(VIPS_FORMAT_UCHAR);
    }
    // The resampler rounds its output size; make it exact.
    if (image.width() > w || image.height() > h) {
        image = image.crop(0, 0, std::min(image.width(), w), std::min(image.height(), h));
    }
    if (image.width() < w || image.height() < h) {
        image = image.embed(0, 0, w, h, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    return image;
}

vips::VImage rotateUpright(vips::VImage image, int orientation) {
    if (orientation == 1) {
        return image;
    }
    // Rotations need the whole picture; it is already at its final size here.
    image = image.copy_memory();
    image.set(VIPS_META_ORIENTATION, orientation);
    return image.autorot();
}

void logNothing(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

} // namespace

std::string displayPath(const std::filesystem::path& path) {
    const std::string& raw = path.native();
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto c = static_cast<unsigned char>(raw[i]);
        int len = 0;
        if (c < 0x80) {
            out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            len = 4;
        }
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= raw.size();
        for (int k = 1; ok && k < len; ++k) {
            ok = (static_cast<unsigned char>(raw[i + static_cast<std::size_t>(k)]) & 0xC0) == 0x80;
        }
        if (ok) {
            out.append(raw, i, static_cast<std::size_t>(len));
            i += static_cast<std::size_t>(len);
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

Runtime::Runtime(const char* argv0) {
    // libvips loads its optional modules (PDF, HEIF, JPEG XL, slides,
    // ImageMagick and their libraries) from <VIPSHOME>/lib at init. This
    // program blocks every loader but JPEG and PNG, and loading them costs
    // tens of milliseconds of every run: a home with no modules keeps them
    // out ("/dev/null/lib" is never a folder). A VIPSHOME set by the user
    // is left alone.
    const bool ownHome = std::getenv("VIPSHOME") == nullptr;
    if (ownHome) {
        ::setenv("VIPSHOME", "/dev/null", 1);
    }
    const int status = VIPS_INIT(argv0);
    if (ownHome) {
        ::unsetenv("VIPSHOME");
    }
    if (status != 0) {
        throw ImagingError(message(QT_TRANSLATE_NOOP("quiltora", "无法初始化图像库：%1"), {takeVipsError()}));
    }
    vips_block_untrusted_set(TRUE);
    // Only the JPEG and PNG loaders are ever used; the format is decided by
    // the content before a loader is chosen.
    vips_operation_block_set("VipsForeignLoad", TRUE);
    vips_operation_block_set("VipsForeignLoadJpegSource", FALSE);
    vips_operation_block_set("VipsForeignLoadPngSource", FALSE);
    // Every merge reads its files anew: nothing is kept between operations.
    vips_cache_set_max(0);
    vips_cache_set_max_files(0);
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                  G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                      logNothing, nullptr);
    // A horizontal merge keeps every picture open at once.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Qt refuses BMPs over 256 MiB by default; our own pixel limit applies.
    QImageReader::setAllocationLimit(static_cast<int>(kMaxPicturePixels * 4 / (1024 * 1024) + 64));
}

Runtime::~Runtime() {
    vips_shutdown();
}

PictureHeader readHeader(const std::filesystem::path& path) {
    const Descriptor fd = openPicture(path);
    const std::optional<Format> format = sniff(fd.get());
    if (!format) {
        refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "不是 JPEG、PNG 或 BMP 图片")));
    }
    checkContainer(path, fd.get(), *format);
    PictureHeader header;
    header.format = *format;
    if (*format == Format::Bmp) {
        BmpReader bmp(fd.get());
        QSize size = bmp.reader().size();
        // Qt gives a top-down BMP's height as negative; it decodes upright.
        if (size.width() > 0 && size.height() < 0 && size.height() > std::numeric_limits<int>::min()) {
            size.setHeight(-size.height());
        }
        if (!size.isValid()) {
            refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "BMP 文件头无效")));
        }
        checkPixels(path, static_cast<std::uint64_t>(size.width()),
                    static_cast<std::uint64_t>(size.height()));
        header.width = static_cast<std::uint32_t>(size.width());
        header.height = static_cast<std::uint32_t>(size.height());
        return header;
    }
    try {
        const vips::VImage image = vipsLoad(fd.get(), *format, 1, VIPS_ACCESS_SEQUENTIAL);
        checkPixels(path, static_cast<std::uint64_t>(image.width()),
                    static_cast<std::uint64_t>(image.height()));
        header.orientation = orientationOf(image);
        const bool swap = swapsSides(header.orientation);
        header.width = static_cast<std::uint32_t>(swap ? image.height() : image.width());
        header.height = static_cast<std::uint32_t>(swap ? image.width() : image.height());
    } catch (const vips::VError&) {
        refuse(path, takeVipsError());
    }
    return header;
}

PictureHeader checkPicture(const std::filesystem::path& path) {
    const PictureHeader header = readHeader(path);
    if (header.format == Format::Jpeg) {
        const Descriptor fd = openPicture(path);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            refuse(path, std::strerror(errno));
        }
        const ReadAt read = [&fd](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
            std::size_t done = 0;
            while (done < into.size()) {
                const ssize_t n = ::pread(fd.get(), into.data() + done, into.size() - done,
                                          static_cast<off_t>(offset + done));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            return done;
        };
        if (!jpegReachesEnd(read, static_cast<std::uint64_t>(st.st_size))) {
            refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "文件不完整（JPEG 数据在结束标记前中断）")));
        }
    }
    return header;
}

vips::VImage loadExact(const std::filesystem::path& path, const PictureHeader& expected, std::uint32_t width,
                       std::uint32_t height, Alpha alpha) {
    const Descriptor fd = openPicture(path);
    const std::optional<Format> format = sniff(fd.get());
    if (!format || *format != expected.format) {
        refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "文件在读取后被更改")));
    }
    checkContainer(path, fd.get(), *format);
    const bool swap = swapsSides(expected.orientation);
    // Sizes in the picture's stored orientation.
    const std::uint32_t storedW = swap ? expected.height : expected.width;
    const std::uint32_t storedH = swap ? expected.width : expected.height;
    const std::uint32_t targetW = swap ? height : width;
    const std::uint32_t targetH = swap ? width : height;
    try {
        vips::VImage image;
        int shrink = 1;
        if (*format == Format::Bmp) {
            BmpReader bmp(fd.get());
            QImage decoded;
            if (!bmp.reader().read(&decoded)) {
                refuse(path, bmp.reader().errorString().toStdString());
            }
            image = bmpToVips(std::move(decoded));
        } else {
            if (*format == Format::Jpeg) {
                // The largest DCT reduction that still leaves at least the target,
                // with the reduced size rounded down as libvips rounds it.
                for (int k : {8, 4, 2}) {
                    const auto ku = static_cast<std::uint32_t>(k);
                    if (storedW / ku >= std::max(targetW, 1u) && storedH / ku >= std::max(targetH, 1u)) {
                        shrink = k;
                        break;
                    }
                }
            }
            image = vipsLoad(fd.get(), *format, shrink, VIPS_ACCESS_SEQUENTIAL);
        }
        const auto k = static_cast<std::uint32_t>(shrink);
        if (!reducedSideMatches(image.width(), storedW, k) ||
            !reducedSideMatches(image.height(), storedH, k)) {
            refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "文件在读取后被更改")));
        }
        image = toSrgb8(image);
        if (image.bands() == 4 || image.bands() == 2) {
            // Its own transparency: flattened or kept first, so that
            // resampling sees it (premultiplied when kept).
            image = applyAlpha(image, alpha);
            image = resizeExact(image, targetW, targetH);
        } else {
            // Opaque: resampled as 8-bit colour, the opaque alpha added after.
            image = resizeExact(image, targetW, targetH);
            image = applyAlpha(image, alpha);
        }
        return rotateUpright(image, expected.orientation);
    } catch (const vips::VError&) {
        refuse(path, takeVipsError());
    }
}

bool decodesCleanly(const std::filesystem::path& path) {
    try {
        const PictureHeader header = readHeader(path);
        const std::uint32_t w = std::max<std::uint32_t>(1, header.width / 8);
        const std::uint32_t h = std::max<std::uint32_t>(1, header.height / 8);
        const vips::VImage image = loadExact(path, header, w, h, Alpha::OverWhite);
        (void)image.avg();
        return true;
    } catch (const ImagingError&) {
        return false;
    } catch (const vips::VError&) {
        vips_error_clear();
        return false;
    }
}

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
    if (format == OutputFormat::Bmp) {
        const std::uint64_t rowBytes = (width * 24 + 31) / 32 * 4;
        if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || rowBytes * height + 54 > 0xFFFFFFFFull) {
            throw ImagingError(message(
                QT_TRANSLATE_NOOP(
                    "quiltora", "拼接结果为 %1 x %2 像素，超过 BMP 格式 4 GiB 的上限；请保存为 JPEG 或 PNG"),
                {std::to_string(width), std::to_string(height)}));
        }
    }
}

} // namespace quiltora::imaging
