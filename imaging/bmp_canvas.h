#pragma once

#include "imaging.h"

#include <vips/vips8>

// BMP output on a full canvas composed by libvips: the last part of the
// program that uses libvips. Pictures are decoded by openRows like every
// other output's; only the canvas and its encoding go through libvips.
namespace quiltora::imaging {

// Sets libvips up for the process, once; called before the first canvas.
void startCanvasLibrary();

// The picture at `path` as openRows gives it, held whole in a libvips image.
// Throws ImagingError.
vips::VImage loadExact(const std::filesystem::path& path, const PictureHeader& expected, std::uint32_t width,
                       std::uint32_t height, Alpha alpha);

// Computes `image` into a QImage (RGB888 for 3 bands, RGBA8888 for 4).
QImage toQImage(const vips::VImage& image);

// Encodes `image` (3 bands, 8-bit sRGB) as a BMP into `target` through Qt's
// codec. Throws ImagingError.
void encodeBmp(const vips::VImage& image, const EncodeTarget& target);

} // namespace quiltora::imaging
