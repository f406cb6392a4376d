// SPDX-License-Identifier: GPL-3.0-or-later
#include "area_reducer.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace quiltora::imaging {
namespace {

// sums[i] += weight * bytes[i]: the loop every source row goes through,
// written for the vectoriser and built twice, for AVX2 and for any x86-64.
[[gnu::always_inline]] inline void addWeightedLoop(std::uint32_t* sums, const std::uint8_t* bytes,
                                                   std::size_t count, std::uint32_t weight) {
    for (std::size_t i = 0; i < count; ++i) {
        sums[i] += weight * bytes[i];
    }
}

// Forced inlining puts the loop's body into this function, where the compiler may use AVX2. It
// must be called only after the processor check in addWeighted.
__attribute__((target("avx2"))) void addWeightedAvx2(std::uint32_t* sums, const std::uint8_t* bytes,
                                                     std::size_t count, std::uint32_t weight) {
    addWeightedLoop(sums, bytes, count, weight);
}

// Integer sums do not depend on the order of the additions, so both builds give identical results.
void addWeightedPlain(std::uint32_t* sums, const std::uint8_t* bytes, std::size_t count,
                      std::uint32_t weight) {
    addWeightedLoop(sums, bytes, count, weight);
}

void addWeighted(std::uint32_t* sums, const std::uint8_t* bytes, std::size_t count, std::uint32_t weight) {
    // The processor is asked once, at the first call, and the answer is kept.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        addWeightedAvx2(sums, bytes, count, weight);
    } else {
        addWeightedPlain(sums, bytes, count, weight);
    }
}

// A column's sum over one target row is at most the source height times
// 255: it has to fit 32 bits.
constexpr std::uint64_t kMaxSourceHeight = std::numeric_limits<std::uint32_t>::max() / 255;
// A target pixel's sum is at most the source area times 255: 64 bits.
constexpr std::uint64_t kMaxSourceArea = std::numeric_limits<std::uint64_t>::max() / 255;

} // namespace

// Only reductions or equal sizes pass, since sharesOf relies on a target position being at least
// as long as a source one. The target sizes must not be zero. The height limit works out at
// 16843009 rows, and the area is multiplied in 64 bits so that the product itself cannot wrap.
bool AreaReducer::fits(std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::uint32_t targetWidth,
                       std::uint32_t targetHeight) {
    return targetWidth > 0 && targetHeight > 0 && targetWidth <= sourceWidth &&
           targetHeight <= sourceHeight && sourceHeight <= kMaxSourceHeight &&
           std::uint64_t{sourceWidth} * sourceHeight <= kMaxSourceArea;
}

// Splits each source position between the target positions it overlaps. For 5 to 3, the weights
// are 3, 2, 3, 1, 3, and positions 1 and 3 spill 1 and 2 into the next target. Each target then
// receives 5 units: 3 + 2, 1 + 3 + 1 and 2 + 3. That total always equals the source length, which
// is what finishRow divides by.
std::vector<AreaReducer::Share> AreaReducer::sharesOf(std::uint32_t source, std::uint32_t target) {
    // Source position s spans [s * target, (s + 1) * target) and target
    // position j spans [j * source, (j + 1) * source), in the same units. A
    // target position is at least as long as a source one, so s meets at
    // most two of them.
    std::vector<Share> shares(source);
    for (std::uint32_t s = 0; s < source; ++s) {
        const std::uint64_t start = std::uint64_t{s} * target;
        const std::uint64_t end = start + target;
        const auto first = static_cast<std::uint32_t>(start / source);
        const std::uint64_t boundary = (std::uint64_t{first} + 1) * source;
        Share& share = shares[s];
        share.first = first;
        // Ending exactly on the boundary counts as inside. The last source position ends on the
        // last target's boundary, so it never spills past the end of the arrays.
        if (end <= boundary) {
            share.weight = target;
        } else {
            share.weight = static_cast<std::uint32_t>(boundary - start);
            share.spill = static_cast<std::uint32_t>(end - boundary);
        }
    }
    return shares;
}

AreaReducer::AreaReducer(std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::uint32_t targetWidth,
                         std::uint32_t targetHeight, int channels)
    : m_sourceWidth(sourceWidth), m_sourceHeight(sourceHeight), m_targetWidth(targetWidth),
      m_targetHeight(targetHeight), m_channels(channels) {
    if (!fits(sourceWidth, sourceHeight, targetWidth, targetHeight) || (channels != 3 && channels != 4)) {
        throw std::invalid_argument("AreaReducer: not a reduction it can make");
    }
    // The same split serves both directions: columns are applied when a target row is finished,
    // rows as the source rows arrive.
    m_columns = sharesOf(sourceWidth, targetWidth);
    m_rows = sharesOf(sourceHeight, targetHeight);
    const std::size_t rowBytes = std::size_t{sourceWidth} * 3;
    // Two buffers are enough because a source row touches at most two target rows: the first
    // collects the current target row, the second what spills into the next. They hold three
    // channels even for four-channel input, as alpha is blended away first.
    m_sums[0].assign(rowBytes, 0);
    m_sums[1].assign(rowBytes, 0);
    m_line.assign(std::size_t{targetWidth} * 3, 0);
    if (channels == 4) {
        m_overWhite.resize(rowBytes);
    }
    m_pixels.resize(std::size_t{targetWidth} * 3 * targetHeight);
}

// Rows must come from top to bottom but may be split into batches of any size, since the position
// is kept between calls. Rows beyond the source height are ignored. The stride is in bytes and may
// include padding.
void AreaReducer::addRows(std::uint32_t count, const std::uint8_t* data, std::size_t stride) {
    for (std::uint32_t k = 0; k < count && m_nextSource < m_sourceHeight; ++k, data += stride) {
        if (m_channels == 3) {
            addRow(data);
            continue;
        }
        // Over white: c * a + 255 * (1 - a), rounded.
        for (std::uint32_t x = 0; x < m_sourceWidth; ++x) {
            const std::uint32_t a = data[x * 4 + 3];
            for (int c = 0; c < 3; ++c) {
                // The 127 rounds to the nearest value: colour 100 at alpha 128 gives (12800 +
                // 32385 + 127) / 255 = 177. Alpha 0 gives 255 and alpha 255 leaves the colour as
                // it is.
                m_overWhite[x * 3 + c] =
                    static_cast<std::uint8_t>((data[x * 4 + c] * a + 255 * (255 - a) + 127) / 255);
            }
        }
        addRow(m_overWhite.data());
    }
}

void AreaReducer::addRow(const std::uint8_t* rgb) {
    const Share share = m_rows[m_nextSource];
    // The first source row that starts in the next target row shows that the current one has all
    // its shares. One finish is enough, as a reduction never skips a target row.
    if (share.first != m_current) {
        finishRow(m_current);
    }
    addWeighted(m_sums[0].data(), rgb, m_sums[0].size(), share.weight);
    if (share.spill != 0) {
        addWeighted(m_sums[1].data(), rgb, m_sums[1].size(), share.spill);
    }
    // No later row will trigger the last target row, so it is finished here.
    if (++m_nextSource == m_sourceHeight) {
        finishRow(m_current);
    }
}

// Reduces the collected row sums across the width and writes one line of output pixels. Working by
// columns only once per target row keeps the cost per source row down to the weighted addition.
void AreaReducer::finishRow(std::uint32_t target) {
    std::fill(m_line.begin(), m_line.end(), 0);
    const std::uint32_t* sums = m_sums[0].data();
    for (std::uint32_t x = 0; x < m_sourceWidth; ++x, sums += 3) {
        const Share share = m_columns[x];
        std::uint64_t* into = m_line.data() + std::size_t{share.first} * 3;
        for (int c = 0; c < 3; ++c) {
            into[c] += std::uint64_t{share.weight} * sums[c];
        }
        if (share.spill != 0) {
            for (int c = 0; c < 3; ++c) {
                into[3 + c] += std::uint64_t{share.spill} * sums[c];
            }
        }
    }
    // Every target pixel took source width x source height units.
    const std::uint64_t area = std::uint64_t{m_sourceWidth} * m_sourceHeight;
    std::uint8_t* out = m_pixels.data() + std::size_t{target} * m_targetWidth * 3;
    for (std::size_t i = 0; i < m_line.size(); ++i) {
        // Adding half the area rounds to nearest. For 2 x 2 pixels of 10, 20, 30 and 42 reduced to
        // one, the sum is 102, the area 4, and (102 + 2) / 4 = 26.
        out[i] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (m_line[i] + area / 2) / area));
    }
    // The spill collected for the next target row becomes the start of its sums. The other buffer
    // has to be cleared, or the finished row would leak into the row after that.
    std::swap(m_sums[0], m_sums[1]);
    std::fill(m_sums[1].begin(), m_sums[1].end(), 0);
    ++m_current;
}

// Gives a null image while source rows are still to come, and also when the image cannot be
// allocated, so callers have to check for it.
QImage AreaReducer::result() const {
    if (!complete()) {
        return {};
    }
    QImage image(static_cast<int>(m_targetWidth), static_cast<int>(m_targetHeight), QImage::Format_RGB888);
    if (image.isNull()) {
        return {};
    }
    const std::size_t rowBytes = std::size_t{m_targetWidth} * 3;
    for (std::uint32_t y = 0; y < m_targetHeight; ++y) {
        // Copied line by line because QImage pads its lines to 4 bytes while m_pixels is packed: 5
        // pixels take 15 bytes here and 16 in the image.
        std::memcpy(image.scanLine(static_cast<int>(y)), m_pixels.data() + rowBytes * y, rowBytes);
    }
    return image;
}

} // namespace quiltora::imaging
