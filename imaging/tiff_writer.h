// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A TIFF encoder for 8-bit RGB or RGBA rows that arrive top to bottom:
// Deflate (level 4) with the horizontal predictor, strips of about
// kStripBytes, alpha stored unassociated, 96 dpi. Rows are gathered into one strip at a time and
// each strip is compressed and written as soon as it is full, so nothing
// larger than a strip is held. A picture whose file could pass 4 GiB is
// written as BigTIFF, which has 64-bit offsets.
namespace quiltora::imaging {

class TiffWriter {
public:
    // Classic TIFF or BigTIFF: by needsBigTiff, or as asked.
    enum class Offsets { Auto, Classic, Big };

    // Writes to file descriptor `fd` (not closed; a regular file, since the
    // directory is written after the strips and the header points to it) or
    // into `memory`, which is replaced by the file's bytes. `channels` is 3
    // or 4. Throws ImagingError.
    TiffWriter(int fd, std::vector<std::uint8_t>* memory, std::uint32_t width, std::uint32_t height,
               int channels, Offsets offsets = Offsets::Auto);
    ~TiffWriter();
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    // The next `count` rows of channels bytes a pixel, `stride` bytes apart.
    // Throws ImagingError on write failures and on more rows than the
    // picture has.
    void writeRows(std::uint32_t count, const std::uint8_t* rows, std::size_t stride);
    // Writes the last strip and the directory; throws ImagingError when rows
    // are missing or the file cannot be written.
    void finish();

    // The raw bytes a strip holds, at least one row.
    static constexpr std::size_t kStripBytes = std::size_t{256} << 10;
    // Whether a picture of this size is written as BigTIFF: when its file
    // could reach 4 GiB even with incompressible pixels.
    static bool needsBigTiff(std::uint64_t width, std::uint64_t height, int channels);

private:
    struct State;
    void writeStrip();
    [[noreturn]] void fail(const char* fallback) const;

    std::unique_ptr<State> m_state;
};

} // namespace quiltora::imaging
