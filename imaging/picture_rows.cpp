// Pictures as streams of rows: the direct JPEG path (libjpeg-turbo scaled
// decode, ICC conversion to sRGB, Lanczos-3 for the rest) and the
// libvips path for every other picture.
#include "icc_transform.h"
#include "imaging.h"
#include "internal.h"
#include "jpeg_codec.h"
#include "large_buffer.h"
#include "messages.h"
#include "resample.h"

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
// storedWidth x storedHeight, 3 bytes per pixel, for an EXIF orientation.
struct Walk {
    std::ptrdiff_t start;
    std::ptrdiff_t step;
};

Walk walkFor(int orientation, std::uint32_t y, std::uint32_t storedWidth, std::uint32_t storedHeight) {
    const auto row = static_cast<std::ptrdiff_t>(storedWidth) * 3;
    const auto sw = static_cast<std::ptrdiff_t>(storedWidth);
    const auto sh = static_cast<std::ptrdiff_t>(storedHeight);
    const auto yy = static_cast<std::ptrdiff_t>(y);
    switch (orientation) {
    case 2: // mirrored
        return {yy * row + (sw - 1) * 3, -3};
    case 3: // turned half round
        return {(sh - 1 - yy) * row + (sw - 1) * 3, -3};
    case 4: // flipped upside down
        return {(sh - 1 - yy) * row, 3};
    case 5: // transposed
        return {yy * 3, row};
    case 6: // turned a quarter clockwise to be upright
        return {(sh - 1) * row + yy * 3, -row};
    case 7: // transversed
        return {(sh - 1) * row + (sw - 1 - yy) * 3, -row};
    case 8: // turned a quarter anticlockwise to be upright
        return {(sw - 1 - yy) * 3, row};
    default:
        return {yy * row, 3};
    }
}

void copyPixels(const std::uint8_t* source, std::ptrdiff_t step, std::uint32_t count, std::uint8_t* target,
                int channels) {
    for (std::uint32_t x = 0; x < count; ++x, source += step) {
        target[0] = source[0];
        target[1] = source[1];
        target[2] = source[2];
        if (channels == 4) {
            target[3] = 255;
        }
        target += channels;
    }
}

class JpegRows final : public PictureRows {
public:
    JpegRows(const std::filesystem::path& path, std::unique_ptr<JpegDecoder> decoder,
             std::unique_ptr<IccToSrgb> icc, int orientation, std::uint32_t width, std::uint32_t height,
             int channels)
        : PictureRows(width, height, channels), m_path(path), m_decoder(std::move(decoder)),
          m_icc(std::move(icc)), m_orientation(orientation) {
        const bool swap = swapsSides(orientation);
        m_storedWidth = swap ? height : width;
        m_storedHeight = swap ? width : height;
        const int scale =
            jpegScaleFor(m_decoder->width(), m_decoder->height(), m_storedWidth, m_storedHeight);
        std::uint32_t decodedWidth = 0, decodedHeight = 0;
        m_decoder->start(scale, decodedWidth, decodedHeight);
        if (decodedWidth != jpegScaledSide(m_decoder->width(), scale) ||
            decodedHeight != jpegScaledSide(m_decoder->height(), scale)) {
            refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "解码尺寸与文件头不符")));
        }
        m_decodedWidth = decodedWidth;
        m_direct = m_icc == nullptr && orientation == 1 && channels == 3 && decodedWidth == width &&
                   decodedHeight == height;
        if (!m_direct) {
            m_resampler = std::make_unique<StreamResampler>(
                decodedWidth, decodedHeight, m_storedWidth, m_storedHeight, 3,
                [this](std::uint32_t count, std::uint8_t* const* rows) { pull(count, rows); });
            m_row.resize(static_cast<std::size_t>(m_storedWidth) * 3);
        }
    }

    void read(std::uint32_t count, std::uint8_t* target, std::size_t stride) override {
        if (m_direct) {
            // Decoded straight into the caller's rows: no copy at all.
            m_pointers.resize(count);
            for (std::uint32_t k = 0; k < count; ++k) {
                m_pointers[k] = target + stride * k;
            }
            m_decoder->readRows(count, m_pointers.data());
            return;
        }
        const bool streamed = m_orientation <= 2;
        if (!streamed && !m_whole) {
            decodeWhole();
        }
        for (std::uint32_t k = 0; k < count; ++k, ++m_next) {
            std::uint8_t* out = target + stride * k;
            if (!streamed) {
                const Walk walk = walkFor(m_orientation, m_next, m_storedWidth, m_storedHeight);
                copyPixels(m_whole.get() + walk.start, walk.step, width(), out, channels());
                continue;
            }
            if (m_orientation == 1 && channels() == 3) {
                m_resampler->nextRow(out);
                continue;
            }
            m_resampler->nextRow(m_row.data());
            const Walk walk = walkFor(m_orientation, 0, m_storedWidth, 1);
            copyPixels(m_row.data() + walk.start, walk.step, width(), out, channels());
        }
    }

private:
    void pull(std::uint32_t count, std::uint8_t* const* rows) {
        m_decoder->readRows(count, rows);
        if (m_icc != nullptr) {
            m_iccRow.resize(static_cast<std::size_t>(m_decodedWidth) * 3);
            for (std::uint32_t k = 0; k < count; ++k) {
                m_icc->apply(rows[k], m_iccRow.data(), m_decodedWidth);
                std::memcpy(rows[k], m_iccRow.data(), m_iccRow.size());
            }
        }
    }

    // Turned and flipped pictures start at another corner: the picture is
    // decoded whole, at its final size, before its first row goes out.
    void decodeWhole() {
        const std::size_t row = static_cast<std::size_t>(m_storedWidth) * 3;
        m_whole = LargeBuffer(row * m_storedHeight);
        for (std::uint32_t y = 0; y < m_storedHeight; ++y) {
            m_resampler->nextRow(m_whole.get() + row * y);
        }
    }

    std::filesystem::path m_path;
    std::unique_ptr<JpegDecoder> m_decoder;
    std::unique_ptr<IccToSrgb> m_icc;
    std::unique_ptr<StreamResampler> m_resampler;
    int m_orientation;
    std::uint32_t m_storedWidth = 0;
    std::uint32_t m_storedHeight = 0;
    std::uint32_t m_decodedWidth = 0;
    bool m_direct = false;
    std::uint32_t m_next = 0;
    std::vector<std::uint8_t> m_row;
    std::vector<std::uint8_t> m_iccRow;
    LargeBuffer m_whole;
    std::vector<std::uint8_t*> m_pointers;
};

// Any picture through libvips (loadExact), pulled a band of rows at a time.
class VipsRows final : public PictureRows {
public:
    VipsRows(const std::filesystem::path& path, vips::VImage image)
        : PictureRows(static_cast<std::uint32_t>(image.width()), static_cast<std::uint32_t>(image.height()),
                      image.bands()),
          m_path(path), m_image(std::move(image)) {}

    void read(std::uint32_t count, std::uint8_t* target, std::size_t stride) override {
        std::unique_ptr<VipsRegion, decltype(&g_object_unref)> region(vips_region_new(m_image.get_image()),
                                                                      &g_object_unref);
        if (region == nullptr) {
            refuse(m_path, detail::takeVipsError());
        }
        VipsRect rect{0, static_cast<int>(m_next), static_cast<int>(width()), static_cast<int>(count)};
        if (vips_region_prepare(region.get(), &rect) != 0) {
            refuse(m_path, detail::takeVipsError());
        }
        const std::size_t bytes = static_cast<std::size_t>(width()) * static_cast<std::size_t>(channels());
        for (std::uint32_t k = 0; k < count; ++k) {
            std::memcpy(target + stride * k, VIPS_REGION_ADDR(region.get(), 0, static_cast<int>(m_next + k)),
                        bytes);
        }
        m_next += count;
    }

private:
    std::filesystem::path m_path;
    vips::VImage m_image;
    std::uint32_t m_next = 0;
};

std::unique_ptr<PictureRows> openJpegRows(const std::filesystem::path& path, const PictureHeader& expected,
                                          std::uint32_t width, std::uint32_t height, Alpha alpha) {
    detail::Descriptor fd = detail::openPicture(path);
    const std::optional<Format> format = detail::sniff(fd.get());
    if (!format || *format != expected.format) {
        refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "文件在读取后被更改")));
    }
    detail::checkContainer(path, fd.get(), *format);
    auto decoder = std::make_unique<JpegDecoder>(fd.release(), path);
    const bool swap = swapsSides(expected.orientation);
    if (decoder->width() != (swap ? expected.height : expected.width) ||
        decoder->height() != (swap ? expected.width : expected.height)) {
        refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "文件在读取后被更改")));
    }
    if (!decoder->decodesToRgb()) {
        return nullptr;
    }
    std::unique_ptr<IccToSrgb> icc;
    if (!decoder->iccProfile().empty()) {
        bool rgb = true;
        icc = IccToSrgb::create(decoder->iccProfile(), rgb);
        if (!rgb) {
            return nullptr;
        }
        // A profile lcms2 cannot use: the picture counts as sRGB, as on the libvips path.
    }
    return std::make_unique<JpegRows>(path, std::move(decoder), std::move(icc), expected.orientation, width,
                                      height, alpha == Alpha::Keep ? 4 : 3);
}

} // namespace

std::unique_ptr<PictureRows> openRows(const std::filesystem::path& path, const PictureHeader& expected,
                                      std::uint32_t width, std::uint32_t height, Alpha alpha,
                                      DecodePath decodePath) {
    if (width == 0 || height == 0) {
        throw ImagingError(message(QT_TRANSLATE_NOOP("quiltora", "内部错误：图片目标尺寸为零")));
    }
    if (decodePath == DecodePath::Direct && expected.format == Format::Jpeg) {
        if (auto rows = openJpegRows(path, expected, width, height, alpha)) {
            return rows;
        }
    }
    return std::make_unique<VipsRows>(path, loadExact(path, expected, width, height, alpha));
}

} // namespace quiltora::imaging
