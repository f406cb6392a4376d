// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

// GIF through giflib: the first frame on its logical screen, as 8-bit RGB,
// or RGBA when the frame has a transparent colour or leaves part of the
// screen uncovered (transparent there). A frame that reaches past the screen
// widens the screen to hold it. Frames stored row by row are decoded row by
// row; interlaced ones are decoded whole (one byte a pixel) at their first
// row. Later frames are never read.
namespace quiltora::imaging {

class GifDecoder {
public:
    // Reads the blocks up to the first frame (see readGifLayout), without
    // decoding it. Takes over the descriptor. Every failure throws
    // PictureError naming `path` and giving the reason.
    GifDecoder(int fd, const std::filesystem::path& path);
    ~GifDecoder();
    GifDecoder(const GifDecoder&) = delete;
    GifDecoder& operator=(const GifDecoder&) = delete;

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    int channels() const { return m_channels; }

    // The next `count` rows of the screen, channels() bytes per pixel.
    void readRows(std::uint32_t count, std::uint8_t* const* rows);

private:
    [[noreturn]] void fail(int error) const;
    void frameRow(std::uint32_t row, std::uint8_t* into);

    struct State;
    std::unique_ptr<State> m_state;
    std::filesystem::path m_path;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    int m_channels = 3;
};

} // namespace quiltora::imaging
