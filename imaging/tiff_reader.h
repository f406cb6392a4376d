// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

// TIFF through libtiff: the first image of the file, as 8-bit RGB or RGBA
// rows top to bottom in the stored orientation. Strips are read row by row,
// tiles a row of tiles at a time. Grey, palette, RGB and CMYK pictures of 1
// to 16 bits per sample are converted here (CMYK through its embedded
// profile with lcms2, or the plain ink formula); the kinds libtiff's RGBA
// interface covers besides (YCbCr of any subsampling, old-style JPEG,
// LogLuv, CIE L*a*b*, separate planes) come through it a strip or a row of
// tiles at a time. libtiff's messages become the reason of a refusal and
// never reach the standard error stream.
namespace quiltora::imaging {

// The largest single allocation libtiff may make for one picture, and the
// largest band of rows the reader holds.
inline constexpr std::uint64_t kMaxTiffAllocation = std::uint64_t{256} << 20;

class TiffDecoder {
public:
    // Reads the first image directory; decodes nothing. Takes over the
    // descriptor. Refuses (PictureError naming `path` with libtiff's reason
    // or ours) pictures without pixels, over kMaxPicturePixels, and kinds
    // that cannot be converted.
    TiffDecoder(int fd, const std::filesystem::path& path);
    ~TiffDecoder();
    TiffDecoder(const TiffDecoder&) = delete;
    TiffDecoder& operator=(const TiffDecoder&) = delete;

    std::uint32_t width() const;
    std::uint32_t height() const;
    // The Orientation tag, 1 to 8 (1 when absent or out of range).
    int orientation() const;
    // 4 when the picture has an alpha channel, 3 otherwise.
    int channels() const;
    // The embedded ICC profile of an RGB, grey or palette picture, to be
    // converted by the caller; empty for CMYK pictures (converted here) and
    // pictures without one.
    const std::vector<std::uint8_t>& iccProfile() const;

    // Decodes the next `count` rows of channels() bytes per pixel into
    // `rows`: straight (not premultiplied) alpha, 16-bit samples rounded.
    void readRows(std::uint32_t count, std::uint8_t* const* rows);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quiltora::imaging
