/*
 * Carries pictures between libvips and the rest of the program for BMP output. Rows decoded by
 * openRows become an in-memory libvips image with loadExact; on the way out, encodeBmp has
 * toQImage compute the image into a QImage, which Qt's writer encodes into memory or a file
 * descriptor. Both loadExact and encodeBmp run the once-only library setup before anything else.
 * Error texts come from libvips' error buffer or from Qt and are thrown as ImagingError.
 */
#include "bmp_canvas.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quiltora::imaging {
namespace {

// The first line of libvips' error buffer, which it then forgets.
std::string takeVipsError() {
    // The text is copied into a string before the clear, because vips_error_buffer() points into
    // libvips' own buffer.
    std::string text = vips_error_buffer();
    vips_error_clear();
    if (const auto nl = text.find('\n'); nl != std::string::npos) {
        text.resize(nl);
    }
    return text;
}

void logNothing(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}


} // namespace

// libvips is set up on the first BMP output only: no other run pays for it.
// It loads no modules (a home without them) and caches nothing.
void startCanvasLibrary() {
    static std::once_flag once;
    // A throw from the lambda leaves the flag unset, so the next caller tries the setup again;
    // callers on other threads wait meanwhile.
    std::call_once(once, [] {
        // A VIPSHOME already in the environment stays in force. Only a value set here is removed
        // again after the init.
        const bool ownHome = std::getenv("VIPSHOME") == nullptr;
        if (ownHome) {
            ::setenv("VIPSHOME", "/dev/null", 1);
        }
        const int status = VIPS_INIT("quiltora");
        if (ownHome) {
            ::unsetenv("VIPSHOME");
        }
        if (status != 0) {
            throw ImagingError("无法初始化图像库：" + takeVipsError());
        }
        // The canvas never loads a file; untrusted operations stay blocked all the same.
        vips_block_untrusted_set(TRUE);
        vips_cache_set_max(0);
        vips_cache_set_max_files(0);
        // Errors and criticals are not in the mask, so they still reach GLib's default handler.
        g_log_set_handler("VIPS",
                          static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                      G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          logNothing, nullptr);
    });
}

vips::VImage loadExact(const std::filesystem::path& path, const PictureHeader& expected, std::uint32_t width,
                       std::uint32_t height, Alpha alpha) {
    startCanvasLibrary();
    const auto rows = openRows(path, expected, width, height, alpha);
    const int bands = rows->channels();
    // Rows are packed without padding, as libvips expects of a memory image: 5 pixels of 3 bands
    // take 15 bytes.
    const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(bands);
    std::vector<std::uint8_t> pixels(stride * height);
    rows->read(height, pixels.data(), stride);
    // The copying variant is needed because `pixels` is freed on return.
    VipsImage* out = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), static_cast<int>(width),
                                                     static_cast<int>(height), bands, VIPS_FORMAT_UCHAR);
    if (out == nullptr) {
        throw ImagingError("内存不足，无法生成图片：" + takeVipsError());
    }
    // The VImage takes over the reference, so no unref is needed here.
    vips::VImage image(out);
    return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

QImage toQImage(const vips::VImage& image) {
    const int bands = image.bands();
    if (bands != 3 && bands != 4) {
        throw ImagingError("内部错误：图像通道数不支持");
    }
    std::size_t size = 0;
    // write_to_memory returns a g_malloc'd block that the caller owns; this frees it on the throws
    // below too.
    std::unique_ptr<void, decltype(&g_free)> data(nullptr, &g_free);
    try {
        data.reset(image.write_to_memory(&size));
    } catch (const vips::VError&) {
        throw ImagingError(takeVipsError());
    }
    QImage out(image.width(), image.height(), bands == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (out.isNull()) {
        throw ImagingError("内存不足，无法生成图片");
    }
    const std::size_t row = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(bands);
    // Row by row, because QImage pads each scan line to 4 bytes and libvips does not: 5 RGB pixels
    // take 16 bytes there, 15 here.
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(out.scanLine(y),
                    static_cast<const unsigned char*>(data.get()) + row * static_cast<std::size_t>(y), row);
    }
    return out;
}

void encodeBmp(const vips::VImage& image, const EncodeTarget& target) {
    startCanvasLibrary();
    const QImage picture = toQImage(image);
    QFile file;
    QBuffer buffer;
    QIODevice* device = nullptr;
    if (target.memory != nullptr) {
        buffer.open(QIODevice::WriteOnly);
        device = &buffer;
    } else {
        // The descriptor stays open when `file` is destroyed; closing it is up to the caller.
        file.open(target.fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
        device = &file;
    }
    QImageWriter writer(device, "bmp");
    if (!writer.write(picture)) {
        throw ImagingError("无法写入 BMP 图片：" + writer.errorString().toStdString());
    }
    if (target.memory != nullptr) {
        const QByteArray& bytes = buffer.data();
        target.memory->assign(bytes.begin(), bytes.end());
    } else if (!file.flush()) {
        // QFile buffers its writes, so a full disk may show only at this flush; left to the
        // destructor, the error would be lost.
        throw ImagingError("无法写入 BMP 图片：" + file.errorString().toStdString());
    }
}

} // namespace quiltora::imaging
