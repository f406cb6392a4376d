// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Hostile and hand-made picture files, built byte by byte: small files that
// declare huge pictures, expensive scans or huge metadata.
namespace quiltora::testing {

// A PNG chunk with its length and CRC.
std::string pngChunk(std::string_view type, std::string_view data);

// A zlib stream of `size` copies of `fill`, made without holding them.
std::string deflated(std::uint64_t size, char fill = 'a');

// An 8-bit grey PNG of `width` x `height`, with `extra` chunks placed between
// IHDR and IDAT. Pixel data is only written for pictures up to 4096 pixels;
// larger ones get a single tiny IDAT (a header-only bomb).
std::string pngFile(std::uint32_t width, std::uint32_t height, const std::vector<std::string>& extra = {});

// A small JPEG (baseline or progressive, chroma halved both ways) encoded by libjpeg.
std::string jpegFile(int width, int height, bool progressive);

// `jpeg` with the frame size in its SOF marker replaced.
std::string withJpegSize(std::string jpeg, std::uint16_t width, std::uint16_t height);

// `jpeg` (progressive) with its last scan repeated until it has `scans` scans.
std::string withRepeatedScans(const std::string& jpeg, int scans);

// A BMP header (BITMAPINFOHEADER) followed by `pixelBytes`. `compression` 0
// is uncompressed, 1 is 8-bit run-length coded; a negative height is top-down.
std::string bmpFile(std::int32_t width, std::int32_t height, int bits, int compression,
                    const std::string& pixelBytes);

void writeBytes(const std::string& path, std::string_view bytes);

} // namespace quiltora::testing
