// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class QImage;

// Shrinks a stream of rows by area averaging: every output pixel is the mean
// of the source area it covers, a source pixel split between two output
// pixels counting towards each by its share. It makes the window's small
// views (tile thumbnails, the preview) from rows a merge decodes anyway.
namespace quiltora::imaging {

class AreaReducer {
public:
    // Whether a reducer takes sourceWidth x sourceHeight to targetWidth x
    // targetHeight: no side grows, none is zero, and the sums fit its
    // integers. Enlarging needs a real filter (openRows).
    static bool fits(std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::uint32_t targetWidth,
                     std::uint32_t targetHeight);

    // `channels` is 3 (RGB) or 4 (RGBA, composed over white as it comes).
    // Requires fits().
    AreaReducer(std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::uint32_t targetWidth,
                std::uint32_t targetHeight, int channels);

    // Takes the next `count` source rows, `stride` bytes apart. Rows past the
    // source's height are ignored.
    void addRows(std::uint32_t count, const std::uint8_t* data, std::size_t stride);

    // Whether every source row has been taken.
    bool complete() const { return m_nextSource == m_sourceHeight; }

    // The reduced picture (RGB888, over white); a null image until complete().
    QImage result() const;

private:
    // Where one source position goes on an axis: all of it into `first`, or
    // split between `first` and `first + 1`. Weights are in units of
    // 1 / (target size) of a source position; a target position takes the
    // source size in units in all.
    struct Share {
        std::uint32_t first = 0;
        std::uint32_t weight = 0;
        std::uint32_t spill = 0; // weight into first + 1
    };
    static std::vector<Share> sharesOf(std::uint32_t source, std::uint32_t target);

    void addRow(const std::uint8_t* rgb);
    void finishRow(std::uint32_t target);

    std::uint32_t m_sourceWidth;
    std::uint32_t m_sourceHeight;
    std::uint32_t m_targetWidth;
    std::uint32_t m_targetHeight;
    int m_channels;
    std::vector<Share> m_columns;
    std::vector<Share> m_rows;
    std::uint32_t m_nextSource = 0;
    std::uint32_t m_current = 0;          // the target row m_sums[0] adds up
    std::vector<std::uint32_t> m_sums[2]; // per source byte: the current target row, the next
    std::vector<std::uint64_t> m_line;    // per target byte, while a row is finished
    std::vector<std::uint8_t> m_overWhite;
    std::vector<std::uint8_t> m_pixels; // the result, targetWidth * 3 bytes per row
};

} // namespace quiltora::imaging
