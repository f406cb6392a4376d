// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

// WebP and GIF pictures made by the tests with the formats' own encoders
// (libwebp with its muxer, giflib), never through the program's code.
namespace quiltora::testing {

struct WebpOptions {
    bool lossless = false;
    int quality = 90;                     // lossy quality
    std::vector<std::uint8_t> iccProfile; // an ICCP chunk when not empty
    std::vector<std::uint8_t> exif;       // an EXIF chunk when not empty
};

// Encodes `image` (any format; its alpha kept when it has one) as a still
// WebP; throws std::runtime_error when libwebp refuses.
std::string encodeWebp(const QImage& image, const WebpOptions& options = {});

struct WebpFrame {
    QImage image;
    int x = 0; // even, as WebP's frame offsets are
    int y = 0;
};

// An animated WebP on a canvas of `width` x `height`, the frames as given
// (each a lossless still, no blending).
std::string encodeAnimatedWebp(int width, int height, const std::vector<WebpFrame>& frames);

// A little-endian EXIF block (TIFF header and one IFD) with the orientation.
std::vector<std::uint8_t> exifWithOrientation(int orientation);

struct GifFrame {
    int left = 0;
    int top = 0;
    int width = 1;
    int height = 1;
    std::vector<std::uint8_t> indices; // width * height colour indices, row by row
    std::vector<QRgb> palette;         // a local colour table when not empty
    int transparent = -1;              // the transparent index, -1 for none
    bool interlaced = false;
};

// A GIF89a of a logical screen with a global colour table and the frames
// in order; throws std::runtime_error when giflib refuses.
std::string encodeGif(int screenWidth, int screenHeight, const std::vector<QRgb>& globalPalette,
                      const std::vector<GifFrame>& frames);

// Decodes a WebP with libwebp to 32-bit ARGB (the first frame of an
// animation is not needed by the suites). Null on failure.
QImage decodeWebp(const std::string& bytes);

} // namespace quiltora::testing
