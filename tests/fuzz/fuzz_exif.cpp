// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the EXIF orientation parser: any bytes may be found in
// a JPEG's APP1 segment or a PNG's eXIf chunk. The parser never reads past
// the block and always gives an orientation from 1 to 8.
#include "imaging/exif.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int orientation = quiltora::imaging::exifOrientation(std::span<const std::uint8_t>(data, size));
    if (orientation < 1 || orientation > 8) {
        std::abort();
    }
    return 0;
}
