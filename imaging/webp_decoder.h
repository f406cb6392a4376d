// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

// WebP through libwebp: lossy and lossless pictures, with or without alpha,
// and the first frame of an animation (found by libwebp's demuxer in the
// bytes up to that frame's end). Still pictures go through libwebp's
// incremental decoder, fed from the file a piece at a time as rows are asked
// for, and scaled by libwebp on the way when a smaller size is asked for.
namespace quiltora::imaging {

class WebpDecoder {
public:
    // Reads the file's chunks (see readWebpLayout) and its features: size,
    // alpha, the ICCP and EXIF chunks. Takes over the descriptor. Every
    // failure throws PictureError naming `path` and giving the reason.
    WebpDecoder(int fd, const std::filesystem::path& path);
    ~WebpDecoder();
    WebpDecoder(const WebpDecoder&) = delete;
    WebpDecoder& operator=(const WebpDecoder&) = delete;

    // The canvas: the picture's size, or an animation's.
    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    // 4 when the picture may have transparency, 3 otherwise.
    int channels() const { return m_channels; }
    bool animated() const { return m_animated; }
    // The ICCP chunk's profile; empty when there is none.
    const std::vector<std::uint8_t>& iccProfile() const { return m_icc; }
    // The EXIF chunk's bytes; empty when there is none.
    const std::vector<std::uint8_t>& exif() const { return m_exif; }

    // Starts decoding at `width` x `height` (at most the picture's size;
    // libwebp scales on decode) and gives the size the rows will have: the
    // one asked for, or the whole canvas for a first frame that does not
    // cover it.
    void start(std::uint32_t width, std::uint32_t height, std::uint32_t& decodedWidth,
               std::uint32_t& decodedHeight);

    // The next `count` rows of channels() bytes per pixel.
    void readRows(std::uint32_t count, std::uint8_t* const* rows);

private:
    [[noreturn]] void fail(int status) const;
    void feed();
    void decodeFrameOnCanvas();

    struct State;
    std::unique_ptr<State> m_state;
    std::filesystem::path m_path;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    int m_channels = 3;
    bool m_animated = false;
    std::vector<std::uint8_t> m_icc;
    std::vector<std::uint8_t> m_exif;
};

} // namespace quiltora::imaging
