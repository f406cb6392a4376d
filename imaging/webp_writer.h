// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Lossy WebP output through libwebp. libwebp encodes a whole picture at once
// (it has no row interface): the rows are gathered into its ARGB picture as
// they come, four bytes a pixel, and encoded at finish(). WebP's own limit of
// kMaxWebpSide a side bounds that picture (checkEncodable refuses larger
// merges before anything is decoded).
namespace quiltora::imaging {

class WebpWriter {
public:
    // Writes to file descriptor `fd` (not closed) or appends to `memory`.
    // `quality` 0-100 for the lossy encoder. Throws ImagingError when the
    // picture cannot be made.
    WebpWriter(int fd, std::vector<std::uint8_t>* memory, std::uint32_t width, std::uint32_t height,
               int quality);
    ~WebpWriter();
    WebpWriter(const WebpWriter&) = delete;
    WebpWriter& operator=(const WebpWriter&) = delete;

    // Takes the next `count` rows, 3 (RGB, opaque) or `channels` bytes a
    // pixel as given: RGBA when `channels` is 4.
    void writeRows(std::uint32_t count, const std::uint8_t* rows, std::size_t stride, int channels);
    // Encodes the picture and writes it. Throws ImagingError on failures.
    void finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quiltora::imaging
