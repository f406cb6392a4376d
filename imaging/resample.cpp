// SPDX-License-Identifier: GPL-3.0-or-later
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <numbers>
#include <stdexcept>

namespace quiltora::imaging {
namespace {

// Resizes pictures with a Lanczos filter in two passes, first across each row and then down the
// columns. lanczos3Axis() works out, for each output position, a first source index and a run of
// fixed-point weights; resampleRow() and blendRows() apply them, using AVX2 where the processor
// has it. StreamResampler joins the passes without holding the whole picture: nextRow() makes
// fetchThrough() pull source rows, narrow or widen them and keep them in a ring of rows, which it
// then blends into one output row. Output rows come strictly from top to bottom, because older
// rows in the ring are overwritten.
constexpr double kLobes = 3.0;

double sinc(double x) {
    // The quotient would be 0 / 0 here; its limit is 1.
    if (x == 0.0) {
        return 1.0;
    }
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// The result is negative between 1 and 2, about -0.135 at x = 1.5. Weighted sums can therefore
// fall below 0 or rise above 255, and have to be clamped.
double lanczos3(double x) {
    return std::abs(x) < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0;
}

// Expects a sum that already includes kHalf, so that the shift rounds to the nearest value instead
// of down.
std::uint8_t clampByte(std::int32_t sum) {
    sum >>= kWeightBits;
    return static_cast<std::uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
}

constexpr std::int32_t kHalf = std::int32_t{1} << (kWeightBits - 1);

template <int Channels>
void resampleRowN(const FilterAxis& axis, const std::uint8_t* source, std::uint8_t* target) {
    const std::uint32_t count = axis.count;
    const std::int16_t* w = axis.weights.data();
    for (std::uint32_t i = 0; i < axis.targetSize; ++i, w += count) {
        // Each output pixel has the same number of weights, so `w` moves on by `count`, while the
        // source position comes from axis.first.
        const std::uint8_t* s = source + static_cast<std::size_t>(axis.first[i]) * Channels;
        std::int32_t sum[Channels];
        for (int c = 0; c < Channels; ++c) {
            sum[c] = kHalf;
        }
        for (std::uint32_t k = 0; k < count; ++k, s += Channels) {
            const std::int32_t wk = w[k];
            for (int c = 0; c < Channels; ++c) {
                sum[c] += wk * s[c];
            }
        }
        for (int c = 0; c < Channels; ++c) {
            target[c] = clampByte(sum[c]);
        }
        target += Channels;
    }
}

// The plain vertical filter over bytes [offset, offset + bytes) of the rows.
void blendRowsScalar(const std::int16_t* weights, std::uint32_t count, const std::uint8_t* const* rows,
                     std::uint8_t* target, std::size_t bytes, std::size_t offset) {
    // Working in blocks keeps the sums in a small fixed array on the stack and still reads each
    // row in sequence.
    constexpr std::size_t kBlock = 512;
    std::int32_t sum[kBlock];
    for (std::size_t start = 0; start < bytes; start += kBlock) {
        const std::size_t n = std::min(kBlock, bytes - start);
        for (std::size_t j = 0; j < n; ++j) {
            sum[j] = kHalf;
        }
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::int32_t wk = weights[k];
            // The offset applies to the source rows only; the caller has already advanced target
            // to match.
            const std::uint8_t* row = rows[k] + offset + start;
            for (std::size_t j = 0; j < n; ++j) {
                sum[j] += wk * row[j];
            }
        }
        for (std::size_t j = 0; j < n; ++j) {
            target[start + j] = clampByte(sum[j]);
        }
    }
}

} // namespace

FilterAxis lanczos3Axis(std::uint32_t sourceSize, std::uint32_t targetSize, std::uint32_t multiple) {
    if (sourceSize == 0 || targetSize == 0) {
        throw std::invalid_argument("resample: empty axis");
    }
    FilterAxis axis;
    axis.sourceSize = sourceSize;
    axis.targetSize = targetSize;
    // Equal sizes need no filtering: the axis is returned without weights or first indices, and
    // callers test identity() before using them.
    if (sourceSize == targetSize) {
        return axis;
    }
    const double scale = static_cast<double>(sourceSize) / targetSize;
    // When shrinking, the filter is stretched by the scale so that each source pixel contributes;
    // when enlarging, it keeps its natural width of three source pixels to each side.
    const double filterScale = std::max(scale, 1.0);
    const double support = kLobes * filterScale;
    // Source pixel x (centre x + 0.5) counts for output i when it lies
    // strictly within `support` of i's centre.
    const auto window = [&](std::uint32_t i, std::int64_t& from, std::int64_t& to) {
        const double centre = (i + 0.5) * scale;
        // For 100 pixels to 50, output 10 has its centre at 21 and a support of 6: from =
        // floor(14.5) + 1 = 15 and to = ceil(26.5) = 27, which is 12 pixels. Both ends are limited
        // to the picture, so windows at the edges are shorter.
        from = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(centre - support - 0.5)) + 1, 0);
        to = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre + support - 0.5)), sourceSize);
    };
    std::uint32_t taps = 1;
    for (std::uint32_t i = 0; i < targetSize; ++i) {
        std::int64_t from = 0, to = 0;
        window(i, from, to);
        // The widest window sets the count for all outputs, which lets the weights lie in one flat
        // table.
        taps = std::max(taps, static_cast<std::uint32_t>(std::max<std::int64_t>(to - from, 1)));
    }
    multiple = std::max<std::uint32_t>(multiple, 1);
    // Rounds up to a whole number of vector steps: 6 taps with a multiple of 4 become 8, the last
    // two with weight 0.
    axis.count = (taps + multiple - 1) / multiple * multiple;
    axis.first.resize(targetSize);
    axis.weights.assign(static_cast<std::size_t>(targetSize) * axis.count, 0);
    std::vector<double> w(axis.count);
    for (std::uint32_t i = 0; i < targetSize; ++i) {
        const double centre = (i + 0.5) * scale;
        std::int64_t from = 0, to = 0;
        window(i, from, to);
        // The window starts where it fits; taps outside [from, to) keep weight 0.
        const std::int64_t first = std::clamp<std::int64_t>(from, 0, sourceSize - taps);
        // Near the far edge the start moves back so that `taps` pixels fit. In the 100 to 50
        // example, output 49 covers 93 to 99 but starts at 88, and its first five weights are 0.
        axis.first[i] = static_cast<std::uint32_t>(first);
        double total = 0;
        for (std::uint32_t k = 0; k < axis.count; ++k) {
            const std::int64_t x = first + k;
            // Dividing by filterScale maps the stretched window back onto the filter's range of -3
            // to 3.
            w[k] = x >= from && x < to && k < taps ? lanczos3((x + 0.5 - centre) / filterScale) : 0.0;
            total += w[k];
        }
        std::int16_t* out = axis.weights.data() + static_cast<std::size_t>(i) * axis.count;
        std::int32_t fixedTotal = 0;
        std::uint32_t largest = 0;
        for (std::uint32_t k = 0; k < axis.count; ++k) {
            // Dividing by the total makes up for the part of the filter cut off at the edges,
            // which would otherwise darken them. If the total were zero, the first tap would take
            // the full weight.
            const double v = total != 0 ? w[k] / total : (k == 0 ? 1.0 : 0.0);
            out[k] = static_cast<std::int16_t>(std::lround(v * (1 << kWeightBits)));
            fixedTotal += out[k];
            // The largest weight takes the rounding error, as a few units change it least in
            // proportion. If the rounded weights add up to one unit too few, it gains one.
            if (out[k] > out[largest]) {
                largest = k;
            }
        }
        // Rounding must not brighten or darken flat areas: the weights add up exactly.
        out[largest] = static_cast<std::int16_t>(out[largest] + ((1 << kWeightBits) - fixedTotal));
    }
    return axis;
}

namespace {

// Horizontal filter, four taps per step: both 128-bit lanes hold two taps'
// pixels as 16-bit pairs (r0 r1 g0 g1 b0 b1 ..), and one multiply-add per
// lane sums each channel's pair with the matching weights.
template <int Channels>
__attribute__((target("avx2"))) void resampleRowAvx2(const FilterAxis& axis, const std::uint8_t* source,
                                                     std::uint8_t* target) {
    // Each index is followed by -1, which writes a zero byte and so widens the sample to 16 bits.
    // The low lane gets pixels 0 and 1, the high lane 2 and 3; for RGB the unused fourth channel
    // is zero.
    const __m256i pixels =
        Channels == 3 ? _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1, //
                                         6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1)
                      : _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, //
                                         8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
    // Repeats weights 0 and 1 across the low lane and weights 2 and 3 across the high lane, to
    // line up with the pixel pairs.
    const __m256i pairs = _mm256_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, //
                                           4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7);
    const __m128i half = _mm_set1_epi32(kHalf);
    const std::uint32_t count = axis.count;
    const std::int16_t* w = axis.weights.data();
    for (std::uint32_t i = 0; i < axis.targetSize; ++i, w += count) {
        const std::uint8_t* s = source + static_cast<std::size_t>(axis.first[i]) * Channels;
        __m256i sum = _mm256_setzero_si256();
        // Four weights are read per step, so count must be a multiple of 4; resampleRow() checks
        // this.
        for (std::uint32_t k = 0; k < count; k += 4, s += 4 * Channels) {
            // The load takes 16 bytes although four RGB pixels use only 12, and zero-weight taps
            // may lie past the row's end. The source therefore needs readable bytes after its last
            // pixel; their values have no effect on the result.
            const __m256i px = _mm256_shuffle_epi8(
                _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))), pixels);
            std::int64_t four = 0;
            std::memcpy(&four, w + k, sizeof four);
            const __m256i wk = _mm256_shuffle_epi8(_mm256_set1_epi64x(four), pairs);
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(px, wk));
        }
        // Rounding is added once, after the two lanes are joined; adding it to each lane would
        // count it twice.
        __m128i total = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        total = _mm_srai_epi32(_mm_add_epi32(total, half), kWeightBits);
        total = _mm_packus_epi16(_mm_packs_epi32(total, total), total);
        const std::int32_t bytes = _mm_cvtsi128_si32(total);
        // The last RGB pixel also writes its fourth byte, one past the row: 10 pixels fill bytes 0
        // to 29 and byte 30 is touched too. The target must have room for it.
        std::memcpy(target, &bytes, 4); // the fourth byte of RGB is overwritten next
        target += Channels;
    }
}

// Vertical filter over 32 bytes at a time: rows are taken in pairs so that
// one multiply-add sums two rows' products.
__attribute__((target("avx2"))) void blendRowsAvx2(const std::int16_t* weights, std::uint32_t count,
                                                   const std::uint8_t* const* rows, std::uint8_t* target,
                                                   std::size_t bytes) {
    const __m256i half = _mm256_set1_epi32(kHalf);
    std::size_t j = 0;
    for (; j + 32 <= bytes; j += 32) {
        __m256i acc[4] = {half, half, half, half};
        for (std::uint32_t k = 0; k < count; k += 2) {
            // An odd count leaves the last row without a partner, so it is paired with zeros and a
            // zero weight, and rows[count] is not read.
            const bool pair = k + 1 < count;
            const std::int32_t w0 = weights[k];
            const std::int32_t w1 = pair ? weights[k + 1] : 0;
            // The low half goes through uint16_t because a negative w0 would otherwise spread its
            // sign bits over w1.
            const __m256i wk = _mm256_set1_epi32(static_cast<std::int32_t>(
                (static_cast<std::uint32_t>(w1) << 16) | static_cast<std::uint16_t>(w0)));
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + j));
            const __m256i b = pair ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + j))
                                   : _mm256_setzero_si256();
            const __m256i zero = _mm256_setzero_si256();
            // Bytes to 16-bit, a and b interleaved: (a0 b0 a1 b1 ..) per lane.
            const __m256i lo = _mm256_unpacklo_epi8(a, zero);
            const __m256i hi = _mm256_unpackhi_epi8(a, zero);
            const __m256i blo = _mm256_unpacklo_epi8(b, zero);
            const __m256i bhi = _mm256_unpackhi_epi8(b, zero);
            // The four accumulators hold 32-bit sums for eight bytes each, in the order the
            // unpacks produce; the packs below rely on that order.
            acc[0] = _mm256_add_epi32(acc[0], _mm256_madd_epi16(_mm256_unpacklo_epi16(lo, blo), wk));
            acc[1] = _mm256_add_epi32(acc[1], _mm256_madd_epi16(_mm256_unpackhi_epi16(lo, blo), wk));
            acc[2] = _mm256_add_epi32(acc[2], _mm256_madd_epi16(_mm256_unpacklo_epi16(hi, bhi), wk));
            acc[3] = _mm256_add_epi32(acc[3], _mm256_madd_epi16(_mm256_unpackhi_epi16(hi, bhi), wk));
        }
        for (auto& v : acc) {
            v = _mm256_srai_epi32(v, kWeightBits);
        }
        // The unpacks and packs work within lanes, so they undo each other.
        const __m256i lo16 = _mm256_packs_epi32(acc[0], acc[1]);
        const __m256i hi16 = _mm256_packs_epi32(acc[2], acc[3]);
        // The saturating packs do the clamping: sums below 0 become 0 and those above 255 become
        // 255, as in clampByte().
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + j), _mm256_packus_epi16(lo16, hi16));
    }
    // The last bytes, fewer than 32, go through the scalar filter, which gives the same rounding.
    if (j < bytes) {
        blendRowsScalar(weights, count, rows, target + j, bytes - j, j);
    }
}

bool haveAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

} // namespace

// The vector path needs padded weights and has the reading and writing margins of
// resampleRowAvx2(). Any channel count other than 3 is handled as 4.
void resampleRow(const FilterAxis& axis, const std::uint8_t* source, std::uint8_t* target, int channels) {
    if (haveAvx2() && axis.count % 4 == 0) {
        if (channels == 3) {
            resampleRowAvx2<3>(axis, source, target);
        } else {
            resampleRowAvx2<4>(axis, source, target);
        }
        return;
    }
    if (channels == 3) {
        resampleRowN<3>(axis, source, target);
    } else {
        resampleRowN<4>(axis, source, target);
    }
}

void blendRows(const std::int16_t* weights, std::uint32_t count, const std::uint8_t* const* rows,
               std::uint8_t* target, std::size_t bytes) {
    if (haveAvx2()) {
        blendRowsAvx2(weights, count, rows, target, bytes);
    } else {
        blendRowsScalar(weights, count, rows, target, bytes, 0);
    }
}

// The horizontal axis asks for a multiple of 4 taps so that resampleRow() can take its vector
// path. The window holds as many rows as the vertical filter has taps, or one if the height is
// unchanged, and the four spare bytes per row take the overhanging write of the last RGB pixel.
StreamResampler::StreamResampler(std::uint32_t sourceWidth, std::uint32_t sourceHeight,
                                 std::uint32_t targetWidth, std::uint32_t targetHeight, int channels,
                                 Pull pull)
    : m_h(lanczos3Axis(sourceWidth, targetWidth, 4)), m_v(lanczos3Axis(sourceHeight, targetHeight)),
      m_channels(channels), m_pull(std::move(pull)),
      m_sourceBytes(static_cast<std::size_t>(sourceWidth) * static_cast<std::size_t>(channels)),
      m_targetBytes(static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(channels)),
      m_windowRows(m_v.identity() ? 1 : m_v.count), m_windowPitch(m_targetBytes + 4),
      m_window(m_windowPitch * m_windowRows),
      m_stagingRows(m_h.identity() ? 0
                                   : std::max<std::uint32_t>(1, std::min<std::uint32_t>(m_windowRows, 8))) {
    // The padding gives the last staged row readable bytes for wide loads; earlier rows have the
    // next row behind them.
    m_staging.resize(m_sourceBytes * m_stagingRows + kRowPadding);
    m_rows.resize(m_v.count);
}

// The window is a ring: with 6 rows, source row 13 goes to slot 1 and replaces row 7. Any run of
// up to m_windowRows consecutive rows occupies different slots.
std::uint8_t* StreamResampler::windowRow(std::uint32_t row) {
    return m_window.data() + m_windowPitch * (row % m_windowRows);
}

// Pulls source rows in order until `row` is present. Rows that no output needs are still pulled,
// because the source can only move forward.
void StreamResampler::fetchThrough(std::uint32_t row) {
    std::uint8_t* pointers[64];
    while (m_fetched <= row) {
        if (m_h.identity()) {
            // Source rows land in the window directly.
            const std::uint32_t n = std::min<std::uint32_t>({row + 1 - m_fetched, m_windowRows, 64});
            // A batch is no larger than the window, so its rows don't overwrite each other, and no
            // larger than the 64 pointers available.
            for (std::uint32_t k = 0; k < n; ++k) {
                pointers[k] = windowRow(m_fetched + k);
            }
            m_pull(n, pointers);
            m_fetched += n;
        } else {
            // Staging holds at most 8 rows and no more than the window does, so one batch also
            // fits the ring and the pointer array.
            const std::uint32_t n = std::min(row + 1 - m_fetched, m_stagingRows);
            for (std::uint32_t k = 0; k < n; ++k) {
                pointers[k] = m_staging.data() + m_sourceBytes * k;
            }
            m_pull(n, pointers);
            for (std::uint32_t k = 0; k < n; ++k) {
                resampleRow(m_h, pointers[k], windowRow(m_fetched + k), m_channels);
            }
            m_fetched += n;
        }
    }
}

// Call once per output row, at most targetHeight times; each call moves on by one row and cannot
// be repeated.
void StreamResampler::nextRow(std::uint8_t* target) {
    const std::uint32_t y = m_nextRow++;
    if (m_v.identity()) {
        fetchThrough(y);
        std::copy_n(windowRow(y), m_targetBytes, target);
        return;
    }
    const std::uint32_t first = m_v.first[y];
    // The first indices never decrease from one output row to the next, so after this call the
    // ring holds just the rows this output needs.
    fetchThrough(first + m_v.count - 1);
    for (std::uint32_t k = 0; k < m_v.count; ++k) {
        // The ring may wrap in the middle of the run, so the rows are passed as pointers in source
        // order to match the weights.
        m_rows[k] = windowRow(first + k);
    }
    blendRows(m_v.weights.data() + static_cast<std::size_t>(y) * m_v.count, m_v.count, m_rows.data(), target,
              m_targetBytes);
}

} // namespace quiltora::imaging
