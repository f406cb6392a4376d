// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

// PNG through libspng: every colour type and bit depth comes out as 8-bit RGB,
// or RGBA when the picture has transparency (an alpha channel or a tRNS
// chunk). Pictures stored row by row are decoded row by row; interlaced
// (Adam7) ones are decoded whole on start(), within the same pixel limit.
namespace quiltora::imaging {

class PngDecoder {
public:
    // Reads the header and the chunks before the pixel data. Takes over the
    // descriptor. Every failure, a file that ends early included, throws
    // PictureError naming `path` and giving libspng's reason. Pictures over
    // kMaxPicturePixels are refused before any pixel is decoded.
    PngDecoder(int fd, const std::filesystem::path& path);
    ~PngDecoder();
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    std::uint32_t width() const;
    std::uint32_t height() const;
    // 4 when the picture has transparency, 3 otherwise.
    int channels() const { return m_channels; }
    bool interlaced() const;
    // The embedded ICC profile (iCCP, inflated); empty when there is none.
    const std::vector<std::uint8_t>& iccProfile() const { return m_icc; }
    // The eXIf chunk's bytes; empty when there is none.
    const std::vector<std::uint8_t>& exif() const { return m_exif; }

    // Decodes the next `count` rows of channels() bytes per pixel into
    // `rows`. 16-bit samples are rounded to 8 bits; gAMA, cHRM and sRGB
    // chunks are not applied (the samples are taken as sRGB).
    void readRows(std::uint32_t count, std::uint8_t* const* rows);

private:
    void start();
    // Refuses the picture with the reason for libspng's error code.
    [[noreturn]] void fail(int error) const;

    struct State;
    std::unique_ptr<State> m_state;
    std::vector<std::uint8_t> m_icc;
    std::vector<std::uint8_t> m_exif;
    std::filesystem::path m_path;
    int m_channels = 3;
};

} // namespace quiltora::imaging
