// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "internal.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

struct heif_image_handle;

// HEIF (HEVC) and AVIF (AV1) pictures through libheif. libheif has no row
// interface: the primary image is decoded whole, with its transformations
// (rotation, mirror, clean aperture) applied by libheif, into planes of red,
// green, blue and alpha, and handed out a row at a time as 8-bit RGB or RGBA
// (10 and 12 bits rounded to 8). An EXIF orientation the file may also carry
// is never applied: the transformations are the picture's orientation.
namespace quiltora::imaging {

class HeifDecoder {
public:
    // Reads the file's boxes and the primary image's description (size,
    // alpha, depth, colour) without decoding. Takes over the descriptor (the
    // file is read from it at offsets while the decoder lives). Refuses with
    // PictureError naming `path` and libheif's reason, and pictures over
    // kMaxPicturePixels.
    //
    // With a `thumbnailAtLeast` size, the picture's embedded thumbnail (the
    // first one libheif lists) is decoded in its place when it is at least
    // that size and shows the picture's proportions (within 2 pixels or 1%):
    // width() and height() are then the thumbnail's.
    struct Size {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    HeifDecoder(detail::Descriptor fd, const std::filesystem::path& path,
                std::optional<Size> thumbnailAtLeast = std::nullopt);
    ~HeifDecoder();
    HeifDecoder(const HeifDecoder&) = delete;
    HeifDecoder& operator=(const HeifDecoder&) = delete;

    // The size of the picture as shown: after its transformations.
    std::uint32_t pictureWidth() const { return m_pictureWidth; }
    std::uint32_t pictureHeight() const { return m_pictureHeight; }
    // The size of what is decoded: the picture's, or its thumbnail's.
    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    // 4 when the primary image has an alpha plane, 3 otherwise.
    int channels() const { return m_channels; }
    // Bits per sample of the coded picture (8, 10, 12).
    int bitDepth() const { return m_bitDepth; }
    // The ICC profile the picture's samples are in: its embedded one, or one
    // made from its nclx colour description when its primaries or transfer
    // are not sRGB's. Empty for sRGB.
    const std::vector<std::uint8_t>& iccProfile() const { return m_icc; }

    // Decodes the picture whole (the first call only), then writes the next
    // `count` rows of channels() bytes per pixel into `rows`. A decoded size
    // other than width() x height() is refused.
    void readRows(std::uint32_t count, std::uint8_t* const* rows);

private:
    [[noreturn]] void fail(const char* reason) const;
    // Channels, depth and colour of the image of `handle`.
    void describe(heif_image_handle* handle);
    void pickThumbnail(Size atLeast);
    void decode();

    struct State;
    std::unique_ptr<State> m_state;
    std::filesystem::path m_path;
    std::uint32_t m_pictureWidth = 0;
    std::uint32_t m_pictureHeight = 0;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    int m_channels = 3;
    int m_bitDepth = 8;
    std::vector<std::uint8_t> m_icc;
    std::uint32_t m_next = 0;
};

// The ICC profile of an nclx colour description (ITU-T H.273 code points for
// primaries and transfer, the primaries' chromaticities as x, y): empty when
// they are sRGB's or unknown, so the samples count as sRGB. Transfer curves
// with no plain display equivalent (PQ, HLG) take the sRGB curve.
std::vector<std::uint8_t> profileForNclx(int primaries, int transfer, const float chromaticities[8]);

} // namespace quiltora::imaging
