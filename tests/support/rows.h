// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/imaging.h"
#include "imaging/resample.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

// Rows of pixels for the kernel suites: made up, read out of a row source,
// compared.
namespace quiltora::testing {

// Deterministic picture content: gradients, edges and noise.
inline std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height, int channels,
                                         std::uint32_t seed) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels +
                                     imaging::kRowPadding);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const int edge = ((x / 7 + y / 5) % 2) * 90;
                const int v =
                    static_cast<int>((x * 3 + y * (c + 1)) % 120) + edge + static_cast<int>(seed >> 28);
                pixels[(static_cast<std::size_t>(y) * width + x) * channels + c] =
                    static_cast<std::uint8_t>(v);
            }
        }
    }
    return pixels;
}

// A row source read to its end.
inline std::vector<std::uint8_t> readAll(imaging::PictureRows& rows) {
    const std::size_t row = static_cast<std::size_t>(rows.width()) * rows.channels();
    std::vector<std::uint8_t> out(row * rows.height());
    // In uneven bands, as the strip pipeline asks.
    std::uint32_t y = 0;
    for (std::uint32_t band = 1; y < rows.height(); band = band % 5 + 1) {
        const std::uint32_t n = std::min(band, rows.height() - y);
        rows.read(n, out.data() + row * y, row);
        y += n;
    }
    return out;
}

// The largest difference of two samples; 999 when the sizes differ.
inline int maxDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    }
    return a.size() == b.size() ? worst : 999;
}

} // namespace quiltora::testing
