// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

// JPEG straight through libjpeg-turbo: decoding at any DCT scale M/8 (not
// only 1/2, 1/4 and 1/8) and encoding rows as they are produced.
namespace quiltora::imaging {

// The DCT scale M to decode at (the picture decodes at M/8 of its size, each
// side rounded up): the smallest that still leaves at least targetWidth x
// targetHeight, except that 5 to 7 decode at 8, which is faster; 8 when the
// target is the full size or larger.
int jpegScaleFor(std::uint32_t width, std::uint32_t height, std::uint32_t targetWidth,
                 std::uint32_t targetHeight);

// The size a side of `size` pixels decodes to at scale M/8.
std::uint32_t jpegScaledSide(std::uint32_t size, int scale);

// A JPEG decoder that reads rows top to bottom from an open file. It takes
// over the descriptor. Every failure, a file that ends early included,
// throws ImagingError naming `path`. Progressive files may have at most
// kMaxJpegScans scans.
class JpegDecoder {
public:
    static constexpr int kMaxJpegScans = 100;

    JpegDecoder(int fd, const std::filesystem::path& path);
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    std::uint32_t width() const; // stored size, before any scaling
    std::uint32_t height() const;
    // Whether the pixels can come out as 8-bit RGB (YCbCr, RGB or grey
    // pictures); CMYK and YCCK cannot.
    bool decodesToRgb() const;
    // Whether the pixels come out as 8-bit CMYK (CMYK and YCCK pictures).
    bool decodesToCmyk() const;
    // Whether the CMYK values are stored inverted (0 for full ink), as the
    // Adobe marker says Photoshop and most other writers store them.
    bool cmykInverted() const;
    // The embedded ICC profile; empty when there is none.
    const std::vector<std::uint8_t>& iccProfile() const { return m_icc; }
    // The first EXIF block (APP1 segment) from its "Exif" identifier on;
    // empty when there is none.
    const std::vector<std::uint8_t>& exif() const { return m_exif; }

    // Starts decoding at scale M/8 (1 to 8); returns the output size. Rows
    // come out as RGB, or as CMYK when decodesToCmyk().
    void start(int scale, std::uint32_t& outWidth, std::uint32_t& outHeight);
    // Decodes the next `count` rows of 3 (RGB) or 4 (CMYK) bytes per pixel into `rows`.
    void readRows(std::uint32_t count, std::uint8_t* const* rows);

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::vector<std::uint8_t> m_icc;
    std::vector<std::uint8_t> m_exif;
    std::filesystem::path m_path;
};

// A JPEG encoder fed with RGB rows top to bottom, writing to a file
// descriptor (not closed) or into a byte vector. The same choices as
// libvips' saver: the quality's tables, 4:2:0 chroma below quality 90 and
// none from 90 on, no metadata, no Huffman optimisation. Throws ImagingError.
class JpegEncoder {
public:
    JpegEncoder(int fd, std::vector<std::uint8_t>* memory, std::uint32_t width, std::uint32_t height,
                int quality);
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    void writeRows(std::uint32_t count, const std::uint8_t* rows, std::size_t stride);
    void finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quiltora::imaging
