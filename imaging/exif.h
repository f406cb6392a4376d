// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>

// Reading the one EXIF field the program uses, the orientation, from the
// bytes of a JPEG's APP1 segment or a PNG's eXIf chunk. Every offset in the
// block is checked against its length before it is read.
namespace quiltora::imaging {

// The orientation (1 to 8) an EXIF block gives its picture: 1 when the block
// is malformed, has no orientation field or an out-of-range value. `exif`
// starts at the TIFF header ("II*\0" or "MM\0*"), optionally preceded by the
// "Exif\0\0" identifier of a JPEG APP1 segment.
int exifOrientation(std::span<const std::uint8_t> exif);

} // namespace quiltora::imaging
