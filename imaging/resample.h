// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// A separable Lanczos-3 resampler for 8-bit interleaved pixels that works on
// a stream of rows: source rows go in from the top, output rows come out
// from the top, and only the rows the vertical filter spans are kept.
namespace quiltora::imaging {

// The fixed-point precision of the filter weights: they add up to 1 << kWeightBits.
inline constexpr int kWeightBits = 14;

// Bytes past the end of a source row that resampleRow may read (and
// ignore): its vector path loads whole groups of taps.
inline constexpr std::size_t kRowPadding = 64;

// The weights of one axis: output position i takes source positions
// first[i] .. first[i] + count - 1 with weights[i * count + k]. Reductions
// widen the kernel by the reduction factor, so nothing aliases. With
// `multiple` above 1 the taps are padded with zero weights to a multiple of
// it; padded taps may lie past the source's end.
struct FilterAxis {
    std::uint32_t sourceSize = 0;
    std::uint32_t targetSize = 0;
    std::uint32_t count = 0; // taps per output position
    std::vector<std::uint32_t> first;
    std::vector<std::int16_t> weights;

    bool identity() const { return sourceSize == targetSize; }
};

// Lanczos-3 weights mapping `sourceSize` positions onto `targetSize`
// (sizes above zero). Pixel centres line up as (i + 0.5) * source / target.
FilterAxis lanczos3Axis(std::uint32_t sourceSize, std::uint32_t targetSize, std::uint32_t multiple = 1);

// One row through the horizontal filter: `channels` (3 or 4) interleaved
// bytes per pixel. `axis` needs taps in multiples of 4; `source` must have
// kRowPadding readable bytes after its end, `target` one writable byte.
void resampleRow(const FilterAxis& axis, const std::uint8_t* source, std::uint8_t* target, int channels);

// One output row from `axis.count` filtered rows: target[j] = sum of weights[k] * rows[k][j].
void blendRows(const std::int16_t* weights, std::uint32_t count, const std::uint8_t* const* rows,
               std::uint8_t* target, std::size_t bytes);

// Streams a picture of sourceWidth x sourceHeight through both filters to
// targetWidth x targetHeight. Source rows are asked for in order through
// `pull`, which fills `count` rows at the given pointers; an axis whose size
// does not change is passed through untouched.
class StreamResampler {
public:
    using Pull = std::function<void(std::uint32_t count, std::uint8_t* const* rows)>;

    StreamResampler(std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::uint32_t targetWidth,
                    std::uint32_t targetHeight, int channels, Pull pull);

    // Writes the next output row (targetWidth * channels bytes) to `target`.
    void nextRow(std::uint8_t* target);

    std::uint32_t rowsDone() const { return m_nextRow; }

private:
    // Makes source row `row` (already filtered horizontally) available in the window.
    void fetchThrough(std::uint32_t row);
    std::uint8_t* windowRow(std::uint32_t row);

    FilterAxis m_h;
    FilterAxis m_v;
    int m_channels;
    Pull m_pull;
    std::size_t m_sourceBytes;
    std::size_t m_targetBytes;
    std::uint32_t m_windowRows;          // rows the window keeps (the vertical taps)
    std::size_t m_windowPitch;           // a row and the byte the filter may write past it
    std::vector<std::uint8_t> m_window;  // ring of horizontally filtered rows
    std::vector<std::uint8_t> m_staging; // source rows before the horizontal filter
    std::uint32_t m_stagingRows;
    std::vector<const std::uint8_t*> m_rows; // the window rows one output row blends
    std::uint32_t m_fetched = 0;             // source rows pulled so far
    std::uint32_t m_nextRow = 0;
};

} // namespace quiltora::imaging
