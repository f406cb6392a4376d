// SPDX-License-Identifier: GPL-3.0-or-later
#include "heif_decoder.h"

#include "heif_library.h"
#include "messages.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace quiltora::imaging {
namespace {

// libheif's limit on each side of every image in the file (the primary, and
// each tile of a grid, which libheif decodes whole whatever the grid shows):
// the side of a square of kMaxPicturePixels, so that nothing libheif decodes
// is larger than a picture we accept. Our pixel limit on the primary image
// is checked as well, before anything is decoded.
constexpr int kMaxHeifSide = 16384;
static_assert(std::uint64_t{kMaxHeifSide} * kMaxHeifSide == kMaxPicturePixels);

// Grid tiles decoded at once by libheif's own threads.
constexpr int kHeifDecodingThreads = 2;

// The file, read through a descriptor at offsets.
struct FileReader {
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
};

int64_t readerPosition(void* userdata) {
    return static_cast<int64_t>(static_cast<FileReader*>(userdata)->position);
}

int readerRead(void* data, size_t size, void* userdata) {
    auto* file = static_cast<FileReader*>(userdata);
    if (file->position > file->size || size > file->size - file->position) {
        return 1;
    }
    const std::size_t got = platform::readFullyAt(file->fd, data, size, file->position);
    if (got != size) {
        return 1;
    }
    file->position += size;
    return 0;
}

int readerSeek(int64_t position, void* userdata) {
    auto* file = static_cast<FileReader*>(userdata);
    if (position < 0 || static_cast<std::uint64_t>(position) > file->size) {
        return 1;
    }
    file->position = static_cast<std::uint64_t>(position);
    return 0;
}

heif_reader_grow_status readerWait(int64_t target, void* userdata) {
    const auto* file = static_cast<FileReader*>(userdata);
    return target >= 0 && static_cast<std::uint64_t>(target) <= file->size
               ? heif_reader_grow_status_size_reached
               : heif_reader_grow_status_size_beyond_eof;
}

constexpr heif_reader kReader = {1, readerPosition, readerRead, readerSeek, readerWait};

// The 8-bit value nearest to a sample of `bits` bits.
std::uint8_t toEight(std::uint16_t sample, int bits) {
    const std::uint32_t max = (1u << bits) - 1;
    return static_cast<std::uint8_t>((std::min<std::uint32_t>(sample, max) * 255 + max / 2) / max);
}

} // namespace

struct HeifDecoder::State {
    const heif::Api* api = nullptr;
    detail::Descriptor fd;
    FileReader file;
    heif_context* context = nullptr;
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    // The decoded picture's planes: red, green, blue and, with an alpha
    // plane, alpha; each of `bits` bits per sample, in 16-bit words when
    // more than 8.
    struct Plane {
        const std::uint8_t* samples = nullptr;
        int stride = 0;
        int bits = 8;
    };
    Plane planes[4];

    ~State() {
        if (image != nullptr) {
            api->heif_image_release(image);
        }
        if (handle != nullptr) {
            api->heif_image_handle_release(handle);
        }
        if (context != nullptr) {
            api->heif_context_free(context);
        }
    }
};

HeifDecoder::HeifDecoder(detail::Descriptor fd, const std::filesystem::path& path,
                         std::optional<Size> thumbnailAtLeast)
    : m_state(std::make_unique<State>()), m_path(path) {
    std::string missing;
    m_state->api = heif::api(missing);
    if (m_state->api == nullptr) {
        detail::refuse(path, missing);
    }
    const heif::Api& api = *m_state->api;
    const std::optional<std::uint64_t> size = platform::fileSize(fd.get());
    if (!size) {
        detail::refuse(path, platform::errorText(platform::lastError()));
    }
    m_state->file = FileReader{fd.get(), *size, 0};
    m_state->fd = std::move(fd);
    m_state->context = api.heif_context_alloc();
    if (m_state->context == nullptr) {
        fail(nullptr);
    }
    api.heif_context_set_maximum_image_size_limit(m_state->context, kMaxHeifSide);
    api.heif_context_set_max_decoding_threads(m_state->context, kHeifDecodingThreads);
    heif_error error = api.heif_context_read_from_reader(m_state->context, &kReader, &m_state->file, nullptr);
    if (error.code != heif_error_Ok) {
        fail(error.message);
    }
    error = api.heif_context_get_primary_image_handle(m_state->context, &m_state->handle);
    if (error.code != heif_error_Ok) {
        fail(error.message);
    }
    heif_image_handle* handle = m_state->handle;
    const int width = api.heif_image_handle_get_width(handle);
    const int height = api.heif_image_handle_get_height(handle);
    const int storedWidth = api.heif_image_handle_get_ispe_width(handle);
    const int storedHeight = api.heif_image_handle_get_ispe_height(handle);
    if (width <= 0 || height <= 0) {
        detail::refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "图片尺寸为零")));
    }
    // The coded size may exceed the shown one (a clean aperture crops it):
    // both count against the limit, since the coded one is what is decoded.
    const std::uint64_t pixels =
        std::max(std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height),
                 std::uint64_t{static_cast<std::uint32_t>(std::max(storedWidth, 0))} *
                     static_cast<std::uint32_t>(std::max(storedHeight, 0)));
    if (pixels > kMaxPicturePixels) {
        detail::refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "图片像素过多，超过 %1 像素的上限"),
                                     {std::to_string(kMaxPicturePixels)}));
    }
    m_pictureWidth = m_width = static_cast<std::uint32_t>(width);
    m_pictureHeight = m_height = static_cast<std::uint32_t>(height);
    describe(handle);
    if (thumbnailAtLeast) {
        pickThumbnail(*thumbnailAtLeast);
    }
}

void HeifDecoder::describe(heif_image_handle* handle) {
    const heif::Api& api = *m_state->api;
    m_channels = api.heif_image_handle_has_alpha_channel(handle) != 0 ? 4 : 3;
    m_bitDepth = api.heif_image_handle_get_luma_bits_per_pixel(handle);
    m_icc.clear();
    // An ICC profile wins over an nclx description when the file has both.
    const std::size_t iccSize = api.heif_image_handle_get_raw_color_profile_size(handle);
    if (iccSize > 0) {
        m_icc.resize(iccSize);
        if (api.heif_image_handle_get_raw_color_profile(handle, m_icc.data()).code != heif_error_Ok) {
            m_icc.clear();
        }
    } else {
        heif_color_profile_nclx* nclx = nullptr;
        if (api.heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok &&
            nclx != nullptr) {
            const float chromaticities[8] = {nclx->color_primary_red_x,   nclx->color_primary_red_y,
                                             nclx->color_primary_green_x, nclx->color_primary_green_y,
                                             nclx->color_primary_blue_x,  nclx->color_primary_blue_y,
                                             nclx->color_primary_white_x, nclx->color_primary_white_y};
            m_icc = profileForNclx(nclx->color_primaries, nclx->transfer_characteristics, chromaticities);
        }
        if (nclx != nullptr) {
            api.heif_nclx_color_profile_free(nclx);
        }
    }
}

void HeifDecoder::pickThumbnail(Size atLeast) {
    const heif::Api& api = *m_state->api;
    if (api.heif_image_handle_get_number_of_thumbnails(m_state->handle) < 1) {
        return;
    }
    heif_item_id id = 0;
    if (api.heif_image_handle_get_list_of_thumbnail_IDs(m_state->handle, &id, 1) != 1) {
        return;
    }
    heif_image_handle* thumbnail = nullptr;
    if (api.heif_image_handle_get_thumbnail(m_state->handle, id, &thumbnail).code != heif_error_Ok ||
        thumbnail == nullptr) {
        return;
    }
    const int w = api.heif_image_handle_get_width(thumbnail);
    const int h = api.heif_image_handle_get_height(thumbnail);
    // Its proportions are the picture's when its height, scaled from its
    // width by the picture's ratio, is off by no more than 2 pixels (HEVC
    // codes even sizes, so 1280 x 854 gets a thumbnail of 320 x 212) or 1%.
    const bool fits = w > 0 && h > 0 && static_cast<std::uint32_t>(w) >= atLeast.width &&
                      static_cast<std::uint32_t>(h) >= atLeast.height;
    const double proportional = static_cast<double>(w) * m_pictureHeight / m_pictureWidth;
    const double slack = std::max(2.0, h / 100.0);
    if (!fits || proportional < h - slack || proportional > h + slack) {
        api.heif_image_handle_release(thumbnail);
        return;
    }
    api.heif_image_handle_release(m_state->handle);
    m_state->handle = thumbnail;
    m_width = static_cast<std::uint32_t>(w);
    m_height = static_cast<std::uint32_t>(h);
    describe(thumbnail);
}

HeifDecoder::~HeifDecoder() = default;

void HeifDecoder::fail(const char* reason) const {
    detail::refuse(m_path, reason != nullptr && *reason != '\0'
                               ? std::string(reason)
                               : message(QT_TRANSLATE_NOOP("quiltora", "HEIF 解码失败")));
}

void HeifDecoder::decode() {
    const heif::Api& api = *m_state->api;
    std::unique_ptr<heif_decoding_options, decltype(api.heif_decoding_options_free)> options(
        api.heif_decoding_options_alloc(), api.heif_decoding_options_free);
    if (!options) {
        fail(nullptr);
    }
    options->convert_hdr_to_8bit = 1;
    // Planar RGB is the form libheif converts every picture to before it
    // applies the transformations: asked for so, it hands that image over
    // as it is, without a further interleaved copy of the whole picture.
    // The rows are interleaved here, one at a time.
    heif_image* image = nullptr;
    const heif_error error =
        api.heif_decode_image(m_state->handle, &image, heif_colorspace_RGB, heif_chroma_444, options.get());
    m_state->image = image;
    if (error.code != heif_error_Ok || image == nullptr) {
        fail(error.message);
    }
    if (api.heif_image_get_chroma_format(image) != heif_chroma_444) {
        fail(nullptr);
    }
    const heif_channel channels[4] = {heif_channel_R, heif_channel_G, heif_channel_B, heif_channel_Alpha};
    int depth = 0;
    for (int c = 0; c < m_channels; ++c) {
        const int w = api.heif_image_get_width(image, channels[c]);
        const int h = api.heif_image_get_height(image, channels[c]);
        if (w < 0 || h < 0 || static_cast<std::uint32_t>(w) != m_width ||
            static_cast<std::uint32_t>(h) != m_height) {
            detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "解码尺寸与文件头不符")));
        }
        State::Plane& plane = m_state->planes[c];
        plane.bits = api.heif_image_get_bits_per_pixel_range(image, channels[c]);
        plane.samples = api.heif_image_get_plane_readonly(image, channels[c], &plane.stride);
        const std::size_t rowBytes = std::size_t{m_width} * (plane.bits > 8 ? 2 : 1);
        if (plane.bits < 1 || plane.bits > 16 || plane.samples == nullptr || plane.stride < 0 ||
            static_cast<std::size_t>(plane.stride) < rowBytes) {
            fail(nullptr);
        }
        depth = std::max(depth, plane.bits);
    }
    m_bitDepth = depth;
    // The file is no longer needed; the decoded picture is.
    api.heif_image_handle_release(m_state->handle);
    m_state->handle = nullptr;
    api.heif_context_free(m_state->context);
    m_state->context = nullptr;
    m_state->fd = detail::Descriptor();
}

void HeifDecoder::readRows(std::uint32_t count, std::uint8_t* const* rows) {
    if (m_state->image == nullptr) {
        decode();
    }
    if (count > m_height - m_next) {
        throw ImagingError(message(QT_TRANSLATE_NOOP("quiltora", "内部错误：读取的行超出图片")));
    }
    const auto step = static_cast<std::size_t>(m_channels);
    for (std::uint32_t k = 0; k < count; ++k, ++m_next) {
        for (int c = 0; c < m_channels; ++c) {
            const State::Plane& plane = m_state->planes[c];
            const std::uint8_t* in =
                plane.samples + std::size_t{m_next} * static_cast<std::size_t>(plane.stride);
            std::uint8_t* out = rows[k] + c;
            if (plane.bits <= 8) {
                for (std::uint32_t x = 0; x < m_width; ++x) {
                    out[x * step] = in[x];
                }
                continue;
            }
            // libheif's 16-bit words are in the machine's own order.
            for (std::uint32_t x = 0; x < m_width; ++x) {
                std::uint16_t sample = 0;
                std::memcpy(&sample, in + 2 * std::size_t{x}, sizeof sample);
                out[x * step] = toEight(sample, plane.bits);
            }
        }
    }
}

std::vector<std::uint8_t> profileForNclx(int primaries, int transfer, const float chromaticities[8]) {
    // H.273 code points: primaries 1 BT.709 (sRGB's), 2 unspecified; transfer
    // 13 sRGB, 1/6/14/15 the BT.709 family (shown as sRGB by every viewer),
    // 2 unspecified, 4 gamma 2.2, 5 gamma 2.8, 8 linear, 16 PQ, 18 HLG.
    const bool srgbPrimaries = primaries == 1 || primaries == 2 || primaries == 0;
    const bool plainTransfer = transfer != 4 && transfer != 5 && transfer != 8;
    if (srgbPrimaries && plainTransfer) {
        return {};
    }
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE rgb{{0.640, 0.330, 1.0}, {0.300, 0.600, 1.0}, {0.150, 0.060, 1.0}};
    if (!srgbPrimaries) {
        const auto valid = [](float x, float y) { return x > 0 && x < 1 && y > 0 && y < 1; };
        for (int i = 0; i < 4; ++i) {
            if (!valid(chromaticities[2 * i], chromaticities[2 * i + 1])) {
                return {};
            }
        }
        rgb = {{chromaticities[0], chromaticities[1], 1.0},
               {chromaticities[2], chromaticities[3], 1.0},
               {chromaticities[4], chromaticities[5], 1.0}};
        white = {chromaticities[6], chromaticities[7], 1.0};
    }
    cmsToneCurve* curve = nullptr;
    if (transfer == 4) {
        curve = cmsBuildGamma(nullptr, 2.2);
    } else if (transfer == 5) {
        curve = cmsBuildGamma(nullptr, 2.8);
    } else if (transfer == 8) {
        curve = cmsBuildGamma(nullptr, 1.0);
    } else {
        const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    }
    if (curve == nullptr) {
        return {};
    }
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &rgb, curves);
    cmsFreeToneCurve(curve);
    if (profile == nullptr) {
        return {};
    }
    std::vector<std::uint8_t> bytes;
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
            bytes.clear();
        }
    }
    cmsCloseProfile(profile);
    return bytes;
}

} // namespace quiltora::imaging
