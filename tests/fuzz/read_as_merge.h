// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/imaging.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

namespace quiltora::fuzzing {

// Larger pictures are valid but only slow the search down: the pixel limit
// itself is checked by the suites.
inline constexpr std::uint64_t kFuzzPixels = std::uint64_t{1} << 22;

// Reads the picture written whole to `fd` the way a merge does: the
// container check and the header, then the rows at a reduced size, over
// white and with alpha kept. Reading either gives exactly the rows asked
// for or refuses the file with a reason (ImagingError); anything else
// aborts. The header must tell one of `formats`, a size and an orientation
// (1 alone where the format applies its own, `upright`). With `tile`, the
// rows are read once more as a tile reads them, which may take an embedded
// thumbnail in the picture's place. Closes `fd`.
inline void readAsMerge(int fd, std::initializer_list<imaging::Format> formats, bool upright = false,
                        bool tile = false) {
    using namespace quiltora::imaging;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        const PictureHeader header = readHeader(path);
        const bool known = std::find(formats.begin(), formats.end(), header.format) != formats.end();
        const bool oriented =
            upright ? header.orientation == 1 : header.orientation >= 1 && header.orientation <= 8;
        if (!known || header.width == 0 || header.height == 0 || !oriented) {
            std::abort();
        }
        if (std::uint64_t{header.width} * header.height <= kFuzzPixels) {
            const std::uint32_t w = std::min<std::uint32_t>(header.width, 48);
            const std::uint32_t h = std::min<std::uint32_t>(header.height, 48);
            struct Reading {
                Alpha alpha;
                Rendition rendition;
            };
            for (const Reading reading :
                 {Reading{Alpha::OverWhite, Rendition::Picture}, Reading{Alpha::Keep, Rendition::Picture},
                  Reading{Alpha::OverWhite, Rendition::TileThumbnail}}) {
                if (reading.rendition == Rendition::TileThumbnail && !tile) {
                    continue;
                }
                const auto rows = openRows(path, header, w, h, reading.alpha, reading.rendition);
                if (rows->width() != w || rows->height() != h) {
                    std::abort();
                }
                std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4);
                rows->read(h, pixels.data(), std::size_t{w} * 4);
            }
        }
    } catch (const ImagingError&) {
        // Refused with a reason: the expected outcome for most inputs.
    }
    ::close(fd);
}

} // namespace quiltora::fuzzing
