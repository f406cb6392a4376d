// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures as streams of rows. Each format's decoder gives rows at its
// decoded size in 8-bit sRGB (JPEG through libjpeg-turbo at a DCT scale,
// PNG through libspng, BMP through Qt's codec, WebP through libwebp scaled
// on decode, GIF through giflib, TIFF through libtiff, HEIF and AVIF through
// libheif; embedded profiles and CMYK converted on the way); one path then
// treats transparency, resamples with Lanczos-3 and turns the picture upright.
#include "gif_decoder.h"
#include "heif_decoder.h"
#include "icc_transform.h"
#include "imaging.h"
#include "internal.h"
#include "jpeg_codec.h"
#include "large_buffer.h"
#include "messages.h"
#include "png_decoder.h"
#include "resample.h"
#include "tiff_reader.h"
#include "webp_decoder.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace quiltora::imaging {
namespace {

using detail::refuse;

bool swapsSides(int orientation) {
    return orientation >= 5;
}

// Where upright pixel (0, y) and (1, y) lie in a stored picture of
// storedWidth x storedHeight, `bpp` bytes per pixel, for an EXIF orientation.
struct Walk {
    std::ptrdiff_t start;
    std::ptrdiff_t step;
};

Walk walkFor(int orientation, std::uint32_t y, std::uint32_t storedWidth, std::uint32_t storedHeight,
             int bpp) {
    const auto px = static_cast<std::ptrdiff_t>(bpp);
    const auto row = static_cast<std::ptrdiff_t>(storedWidth) * px;
    const auto sw = static_cast<std::ptrdiff_t>(storedWidth);
    const auto sh = static_cast<std::ptrdiff_t>(storedHeight);
    const auto yy = static_cast<std::ptrdiff_t>(y);
    switch (orientation) {
    case 2: // mirrored
        return {yy * row + (sw - 1) * px, -px};
    case 3: // turned half round
        return {(sh - 1 - yy) * row + (sw - 1) * px, -px};
    case 4: // flipped upside down
        return {(sh - 1 - yy) * row, px};
    case 5: // transposed
        return {yy * px, row};
    case 6: // turned a quarter clockwise to be upright
        return {(sh - 1) * row + yy * px, -row};
    case 7: // transversed
        return {(sh - 1) * row + (sw - 1 - yy) * px, -row};
    case 8: // turned a quarter anticlockwise to be upright
        return {(sw - 1 - yy) * px, row};
    default:
        return {yy * row, px};
    }
}

// Copies `count` pixels `step` bytes apart, from `from` to `to` bytes per
// pixel (3 or 4); a missing alpha becomes opaque.
void copyPixels(const std::uint8_t* source, std::ptrdiff_t step, std::uint32_t count, std::uint8_t* target,
                int from, int to) {
    for (std::uint32_t x = 0; x < count; ++x, source += step) {
        target[0] = source[0];
        target[1] = source[1];
        target[2] = source[2];
        if (to == 4) {
            target[3] = from == 4 ? source[3] : 255;
        }
        target += to;
    }
}

void flattenOverWhite(const std::uint8_t* rgba, std::uint8_t* rgb, std::uint32_t pixels) {
    for (std::uint32_t x = 0; x < pixels; ++x, rgba += 4, rgb += 3) {
        const std::uint32_t a = rgba[3];
        for (int c = 0; c < 3; ++c) {
            rgb[c] = static_cast<std::uint8_t>((rgba[c] * a + 255 * (255 - a) + 127) / 255);
        }
    }
}

// Colour weighted by its alpha, so that resampling does not bleed the
// colour of transparent pixels into their neighbours.
void premultiply(std::uint8_t* rgba, std::uint32_t pixels) {
    for (std::uint32_t x = 0; x < pixels; ++x, rgba += 4) {
        const std::uint32_t a = rgba[3];
        for (int c = 0; c < 3; ++c) {
            rgba[c] = static_cast<std::uint8_t>((rgba[c] * a + 127) / 255);
        }
    }
}

void unpremultiply(std::uint8_t* rgba, std::uint32_t pixels) {
    for (std::uint32_t x = 0; x < pixels; ++x, rgba += 4) {
        const std::uint32_t a = rgba[3];
        for (int c = 0; c < 3; ++c) {
            rgba[c] =
                a == 0 ? 0
                       : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (rgba[c] * 255 + a / 2) / a));
        }
    }
}

// A picture as its decoder gives it: rows at the decoded size in the stored
// orientation, 8-bit sRGB, 3 bytes per pixel or 4 with alpha.
class Decoded {
public:
    Decoded(std::uint32_t width, std::uint32_t height, int channels)
        : m_width(width), m_height(height), m_channels(channels) {}
    virtual ~Decoded() = default;
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;
    // Writes the next `count` rows to `rows` (each at least width * channels bytes).
    virtual void pull(std::uint32_t count, std::uint8_t* const* rows) = 0;

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    int channels() const { return m_channels; }

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
    int m_channels;
};

// Converts RGB or RGBA rows in place through a profile.
class ProfileStage {
public:
    explicit ProfileStage(std::unique_ptr<IccToSrgb> icc) : m_icc(std::move(icc)) {}
    bool active() const { return m_icc != nullptr; }

    void apply(std::uint8_t* row, std::uint32_t pixels, int channels) {
        m_in.resize(static_cast<std::size_t>(pixels) * 3);
        m_out.resize(m_in.size());
        if (channels == 3) {
            std::memcpy(m_in.data(), row, m_in.size());
        } else {
            copyPixels(row, 4, pixels, m_in.data(), 4, 3);
        }
        m_icc->apply(m_in.data(), m_out.data(), pixels);
        if (channels == 3) {
            std::memcpy(row, m_out.data(), m_out.size());
            return;
        }
        for (std::uint32_t x = 0; x < pixels; ++x) {
            std::memcpy(row + std::size_t{x} * 4, m_out.data() + std::size_t{x} * 3, 3);
        }
    }

private:
    std::unique_ptr<IccToSrgb> m_icc;
    std::vector<std::uint8_t> m_in;
    std::vector<std::uint8_t> m_out;
};

// The profile a picture embeds, when it is an RGB profile lcms2 can use; a
// picture with any other counts as sRGB.
std::unique_ptr<IccToSrgb> rgbProfileOf(const std::vector<std::uint8_t>& profile) {
    if (profile.empty()) {
        return nullptr;
    }
    bool rgb = true;
    return IccToSrgb::create(profile, rgb);
}

class JpegDecoded final : public Decoded {
public:
    JpegDecoded(std::unique_ptr<JpegDecoder> decoder, std::uint32_t width, std::uint32_t height)
        : Decoded(width, height, 3), m_decoder(std::move(decoder)),
          m_profile(m_decoder->decodesToCmyk() ? nullptr : rgbProfileOf(m_decoder->iccProfile())) {
        if (m_decoder->decodesToCmyk()) {
            m_cmyk = CmykToSrgb::create(m_decoder->iccProfile(), m_decoder->cmykInverted());
        }
    }

    void pull(std::uint32_t count, std::uint8_t* const* rows) override {
        if (m_cmyk) {
            const std::size_t row = std::size_t{width()} * 4;
            m_staging.resize(row * count);
            m_pointers.resize(count);
            for (std::uint32_t k = 0; k < count; ++k) {
                m_pointers[k] = m_staging.data() + row * k;
            }
            m_decoder->readRows(count, m_pointers.data());
            for (std::uint32_t k = 0; k < count; ++k) {
                m_cmyk->apply(m_pointers[k], rows[k], width());
            }
            return;
        }
        m_decoder->readRows(count, rows);
        if (m_profile.active()) {
            for (std::uint32_t k = 0; k < count; ++k) {
                m_profile.apply(rows[k], width(), 3);
            }
        }
    }

private:
    std::unique_ptr<JpegDecoder> m_decoder;
    ProfileStage m_profile;
    std::unique_ptr<CmykToSrgb> m_cmyk;
    std::vector<std::uint8_t> m_staging;
    std::vector<std::uint8_t*> m_pointers;
};

// The rows of a decoder that gives them at its own size (`width` x
// `height`, its size unless it scales on decode) with its embedded RGB
// profile converted on the way: PNG, WebP, TIFF, HEIF and AVIF. A HEIF or
// AVIF picture is decoded whole by libheif on the first rows asked for,
// upright already (libheif applies the file's transformations).
template <class Decoder> class ProfiledDecoded final : public Decoded {
public:
    ProfiledDecoded(std::unique_ptr<Decoder>&& decoder, std::uint32_t width, std::uint32_t height)
        : Decoded(width, height, decoder->channels()), m_decoder(std::move(decoder)),
          m_profile(rgbProfileOf(m_decoder->iccProfile())) {}
    explicit ProfiledDecoded(std::unique_ptr<Decoder>&& decoder)
        : ProfiledDecoded(std::move(decoder), decoder->width(), decoder->height()) {}

    void pull(std::uint32_t count, std::uint8_t* const* rows) override {
        m_decoder->readRows(count, rows);
        if (m_profile.active()) {
            for (std::uint32_t k = 0; k < count; ++k) {
                m_profile.apply(rows[k], width(), channels());
            }
        }
    }

private:
    std::unique_ptr<Decoder> m_decoder;
    ProfileStage m_profile;
};

class GifDecoded final : public Decoded {
public:
    explicit GifDecoded(std::unique_ptr<GifDecoder> decoder)
        : Decoded(decoder->width(), decoder->height(), decoder->channels()), m_decoder(std::move(decoder)) {}

    void pull(std::uint32_t count, std::uint8_t* const* rows) override { m_decoder->readRows(count, rows); }

private:
    std::unique_ptr<GifDecoder> m_decoder;
};

// A BMP decoded whole by Qt's codec (it has no row interface), read out a
// band of rows at a time.
class BmpDecoded final : public Decoded {
public:
    explicit BmpDecoded(QImage image)
        : Decoded(static_cast<std::uint32_t>(image.width()), static_cast<std::uint32_t>(image.height()),
                  image.format() == QImage::Format_RGBA8888 ? 4 : 3),
          m_image(std::move(image)) {}

    void pull(std::uint32_t count, std::uint8_t* const* rows) override {
        const std::size_t bytes = std::size_t{width()} * static_cast<std::size_t>(channels());
        for (std::uint32_t k = 0; k < count; ++k, ++m_next) {
            std::memcpy(rows[k], m_image.constScanLine(static_cast<int>(m_next)), bytes);
        }
    }

private:
    QImage m_image;
    std::uint32_t m_next = 0;
};

// The one path from decoded rows to rows of the size asked for: alpha
// composed over white or kept (premultiplied while resampled), Lanczos-3
// resampling, the EXIF orientation.
class UprightRows final : public PictureRows {
public:
    UprightRows(std::unique_ptr<Decoded> decoded, int orientation, std::uint32_t width, std::uint32_t height,
                int channels)
        : PictureRows(width, height, channels), m_decoded(std::move(decoded)), m_orientation(orientation) {
        const bool swap = swapsSides(orientation);
        m_storedWidth = swap ? height : width;
        m_storedHeight = swap ? width : height;
        const bool resized = m_decoded->width() != m_storedWidth || m_decoded->height() != m_storedHeight;
        m_work = m_decoded->channels() == 4 && channels == 4 ? 4 : 3;
        m_premultiplied = m_work == 4 && resized;
        m_direct = orientation == 1 && !resized && m_decoded->channels() == channels;
        if (!m_direct) {
            m_resampler = std::make_unique<StreamResampler>(
                m_decoded->width(), m_decoded->height(), m_storedWidth, m_storedHeight, m_work,
                [this](std::uint32_t count, std::uint8_t* const* rows) { pull(count, rows); });
            m_row.resize(std::size_t{m_storedWidth} * static_cast<std::size_t>(m_work));
        }
    }

    void read(std::uint32_t count, std::uint8_t* target, std::size_t stride) override {
        if (m_direct) {
            // Decoded straight into the caller's rows: no copy at all.
            m_pointers.resize(count);
            for (std::uint32_t k = 0; k < count; ++k) {
                m_pointers[k] = target + stride * k;
            }
            m_decoded->pull(count, m_pointers.data());
            return;
        }
        const bool streamed = m_orientation <= 2;
        if (!streamed && !m_whole) {
            decodeWhole();
        }
        for (std::uint32_t k = 0; k < count; ++k, ++m_next) {
            std::uint8_t* out = target + stride * k;
            if (!streamed) {
                const Walk walk = walkFor(m_orientation, m_next, m_storedWidth, m_storedHeight, m_work);
                copyPixels(m_whole.get() + walk.start, walk.step, width(), out, m_work, channels());
                continue;
            }
            if (m_orientation == 1 && m_work == channels()) {
                nextRow(out);
                continue;
            }
            nextRow(m_row.data());
            const Walk walk = walkFor(m_orientation, 0, m_storedWidth, 1, m_work);
            copyPixels(m_row.data() + walk.start, walk.step, width(), out, m_work, channels());
        }
    }

private:
    void nextRow(std::uint8_t* out) {
        m_resampler->nextRow(out);
        if (m_premultiplied) {
            unpremultiply(out, m_storedWidth);
        }
    }

    // Decoded rows in the form the resampler works on.
    void pull(std::uint32_t count, std::uint8_t* const* rows) {
        const std::uint32_t w = m_decoded->width();
        if (m_decoded->channels() == m_work) {
            m_decoded->pull(count, rows);
            if (m_premultiplied) {
                for (std::uint32_t k = 0; k < count; ++k) {
                    premultiply(rows[k], w);
                }
            }
            return;
        }
        // Transparency composed over white before anything else sees it.
        const std::size_t row = std::size_t{w} * 4;
        m_staging.resize(row * count);
        m_stagingRows.resize(count);
        for (std::uint32_t k = 0; k < count; ++k) {
            m_stagingRows[k] = m_staging.data() + row * k;
        }
        m_decoded->pull(count, m_stagingRows.data());
        for (std::uint32_t k = 0; k < count; ++k) {
            flattenOverWhite(m_stagingRows[k], rows[k], w);
        }
    }

    // Turned and flipped pictures start at another corner: the picture is
    // made whole, at its final size, before its first row goes out.
    void decodeWhole() {
        const std::size_t row = std::size_t{m_storedWidth} * static_cast<std::size_t>(m_work);
        m_whole = LargeBuffer(row * m_storedHeight);
        for (std::uint32_t y = 0; y < m_storedHeight; ++y) {
            nextRow(m_whole.get() + row * y);
        }
    }

    std::unique_ptr<Decoded> m_decoded;
    std::unique_ptr<StreamResampler> m_resampler;
    int m_orientation;
    int m_work = 3; // bytes per pixel while resampled
    bool m_premultiplied = false;
    std::uint32_t m_storedWidth = 0;
    std::uint32_t m_storedHeight = 0;
    bool m_direct = false;
    std::uint32_t m_next = 0;
    std::vector<std::uint8_t> m_row;
    std::vector<std::uint8_t> m_staging;
    std::vector<std::uint8_t*> m_stagingRows;
    LargeBuffer m_whole;
    std::vector<std::uint8_t*> m_pointers;
};

void checkStoredSize(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                     const PictureHeader& expected) {
    const bool swap = swapsSides(expected.orientation);
    if (width != (swap ? expected.height : expected.width) ||
        height != (swap ? expected.width : expected.height)) {
        refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "文件在读取后被更改")));
    }
}

std::unique_ptr<Decoded> openJpeg(detail::Descriptor fd, const std::filesystem::path& path,
                                  const PictureHeader& expected, std::uint32_t storedWidth,
                                  std::uint32_t storedHeight) {
    auto decoder = std::make_unique<JpegDecoder>(fd.release(), path);
    checkStoredSize(path, decoder->width(), decoder->height(), expected);
    const int scale = jpegScaleFor(decoder->width(), decoder->height(), storedWidth, storedHeight);
    std::uint32_t w = 0, h = 0;
    decoder->start(scale, w, h);
    if (w != jpegScaledSide(decoder->width(), scale) || h != jpegScaledSide(decoder->height(), scale)) {
        refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "解码尺寸与文件头不符")));
    }
    return std::make_unique<JpegDecoded>(std::move(decoder), w, h);
}

std::unique_ptr<Decoded> openPng(detail::Descriptor fd, const std::filesystem::path& path,
                                 const PictureHeader& expected) {
    auto decoder = std::make_unique<PngDecoder>(fd.release(), path);
    checkStoredSize(path, decoder->width(), decoder->height(), expected);
    return std::make_unique<ProfiledDecoded<PngDecoder>>(std::move(decoder));
}

// libwebp scales on decode straight to a smaller size; a larger one is
// resampled from the full size.
std::unique_ptr<Decoded> openWebp(detail::Descriptor fd, const std::filesystem::path& path,
                                  const PictureHeader& expected, std::uint32_t storedWidth,
                                  std::uint32_t storedHeight) {
    auto decoder = std::make_unique<WebpDecoder>(fd.release(), path);
    checkStoredSize(path, decoder->width(), decoder->height(), expected);
    const bool reduced = storedWidth <= decoder->width() && storedHeight <= decoder->height();
    std::uint32_t w = 0, h = 0;
    decoder->start(reduced ? storedWidth : decoder->width(), reduced ? storedHeight : decoder->height(), w,
                   h);
    return std::make_unique<ProfiledDecoded<WebpDecoder>>(std::move(decoder), w, h);
}

std::unique_ptr<Decoded> openGif(detail::Descriptor fd, const std::filesystem::path& path,
                                 const PictureHeader& expected) {
    auto decoder = std::make_unique<GifDecoder>(fd.release(), path);
    checkStoredSize(path, decoder->width(), decoder->height(), expected);
    return std::make_unique<GifDecoded>(std::move(decoder));
}

std::unique_ptr<Decoded> openTiff(detail::Descriptor fd, const std::filesystem::path& path,
                                  const PictureHeader& expected) {
    auto decoder = std::make_unique<TiffDecoder>(fd.release(), path);
    checkStoredSize(path, decoder->width(), decoder->height(), expected);
    if (decoder->orientation() != expected.orientation) {
        refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "文件在读取后被更改")));
    }
    return std::make_unique<ProfiledDecoded<TiffDecoder>>(std::move(decoder));
}

std::unique_ptr<Decoded> openBmp(const detail::Descriptor& fd, const std::filesystem::path& path,
                                 const PictureHeader& expected) {
    QImage image = detail::readBmp(fd.get(), path);
    checkStoredSize(path, static_cast<std::uint32_t>(image.width()),
                    static_cast<std::uint32_t>(image.height()), expected);
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (image.isNull()) {
        refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "内存不足")));
    }
    return std::make_unique<BmpDecoded>(std::move(image));
}

// A picture a decoder holds whole (HEIF, AVIF), brought to the size asked
// for as soon as it is decoded: its rows are kept at that size, not at the
// decoded one, until they are read; the decoded picture goes at once. A
// merge side by side uses every picture's rows from its first strip to its
// last, so what each picture holds meanwhile is what counts. The rows are
// the ones UprightRows would make from the decoded picture.
class ReducedWhole final : public Decoded {
public:
    ReducedWhole(std::unique_ptr<Decoded> decoded, std::uint32_t width, std::uint32_t height, int channels)
        : Decoded(width, height, channels),
          m_source(std::make_unique<UprightRows>(std::move(decoded), 1, width, height, channels)) {}

    void pull(std::uint32_t count, std::uint8_t* const* rows) override {
        const std::size_t row = std::size_t{width()} * static_cast<std::size_t>(channels());
        if (m_source) {
            m_rows = LargeBuffer(row * height());
            m_source->read(height(), m_rows.get(), row);
            m_source.reset();
        }
        for (std::uint32_t k = 0; k < count; ++k, ++m_next) {
            std::memcpy(rows[k], m_rows.get() + row * m_next, row);
        }
        m_rows.discardFront(row * m_next);
    }

private:
    std::unique_ptr<UprightRows> m_source;
    LargeBuffer m_rows;
    std::uint32_t m_next = 0;
};

std::unique_ptr<Decoded> openHeif(detail::Descriptor fd, const std::filesystem::path& path,
                                  const PictureHeader& expected, std::uint32_t width, std::uint32_t height,
                                  int channels, Rendition rendition) {
    std::optional<HeifDecoder::Size> thumbnail;
    if (rendition == Rendition::TileThumbnail) {
        thumbnail = HeifDecoder::Size{width, height};
    }
    auto decoder = std::make_unique<HeifDecoder>(std::move(fd), path, thumbnail);
    checkStoredSize(path, decoder->pictureWidth(), decoder->pictureHeight(), expected);
    std::unique_ptr<Decoded> decoded = std::make_unique<ProfiledDecoded<HeifDecoder>>(std::move(decoder));
    if (decoded->width() == width && decoded->height() == height) {
        return decoded;
    }
    const int kept = decoded->channels() == 4 && channels == 4 ? 4 : 3;
    return std::make_unique<ReducedWhole>(std::move(decoded), width, height, kept);
}

} // namespace

std::unique_ptr<PictureRows> openRows(const std::filesystem::path& path, const PictureHeader& expected,
                                      std::uint32_t width, std::uint32_t height, Alpha alpha,
                                      Rendition rendition) {
    if (width == 0 || height == 0) {
        throw ImagingError(message(QT_TRANSLATE_NOOP("quiltora", "内部错误：图片目标尺寸为零")));
    }
    detail::Descriptor fd = detail::openPicture(path);
    const std::optional<Format> format = detail::sniff(fd.get());
    if (!format || *format != expected.format) {
        refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "文件在读取后被更改")));
    }
    detail::checkContainer(path, fd.get(), *format);
    const bool swap = swapsSides(expected.orientation);
    std::unique_ptr<Decoded> decoded;
    switch (*format) {
    case Format::Jpeg:
        decoded = openJpeg(std::move(fd), path, expected, swap ? height : width, swap ? width : height);
        break;
    case Format::Png:
        decoded = openPng(std::move(fd), path, expected);
        break;
    case Format::Bmp:
        decoded = openBmp(fd, path, expected);
        break;
    case Format::Webp:
        decoded = openWebp(std::move(fd), path, expected, swap ? height : width, swap ? width : height);
        break;
    case Format::Gif:
        decoded = openGif(std::move(fd), path, expected);
        break;
    case Format::Tiff:
        decoded = openTiff(std::move(fd), path, expected);
        break;
    case Format::Heif:
    case Format::Avif:
        decoded = openHeif(std::move(fd), path, expected, swap ? height : width, swap ? width : height,
                           alpha == Alpha::Keep ? 4 : 3, rendition);
        break;
    }
    return std::make_unique<UprightRows>(std::move(decoded), expected.orientation, width, height,
                                         alpha == Alpha::Keep ? 4 : 3);
}

} // namespace quiltora::imaging
