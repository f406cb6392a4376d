// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

// Checks of a picture file's container, made before any decoder sees it: they
// walk markers, chunks and run codes without decoding pixels, and refuse files
// whose structure would make a decoder spend far more memory or time than the
// file's size justifies, or read past its end. Each check returns an empty
// string for an acceptable file, otherwise the reason in words for the user.
namespace quiltora::imaging {

// Random access to a file's bytes: fills `into` from `offset` and returns how
// many bytes it read (fewer at the end of the file).
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> into)>;

// A ReadAt over bytes in memory; `bytes` must outlive it.
ReadAt readerOf(std::span<const std::uint8_t> bytes);

// Progressive and multi-scan JPEGs decode every scan over the whole picture;
// thousands of empty scans make a small file cost minutes. Real pictures use a
// dozen at most; libjpeg-turbo's own fuzzers stop at this many.
inline constexpr int kMaxJpegScans = 100;

// The scans (SOS markers) of the JPEG stream of `size` bytes, up to its EOI.
// Counting stops once it passes `stopAfter`. Markers inside marker segments
// (an EXIF thumbnail, say) are skipped with their segment.
int countJpegScans(const ReadAt& read, std::uint64_t size, int stopAfter);

// Whether the JPEG stream of `size` bytes reaches its end marker (EOI). A
// file cut short (an interrupted copy or download) stops inside its
// entropy-coded data; the decoder would only find out at its last rows.
bool jpegReachesEnd(const ReadAt& read, std::uint64_t size);

// A JPEG of several scans (progressive, or one scan a component) is decoded
// through a buffer of every DCT coefficient of the picture, 128 bytes a block,
// allocated before the first scan: a file of a few hundred bytes declaring
// 16000 x 16000 asks for 780 MB. A valid stream codes every block's DC
// coefficient with at least one bit, so it can never need more than 1024
// coefficient bytes per byte of file (blank pictures reach about 500).
inline constexpr std::uint64_t kMaxJpegCoefficientBytesPerFileByte = 2048;

struct JpegFrame {
    bool found = false;       // a frame header before the first scan
    bool progressive = false; // SOF2, SOF6, SOF10 or SOF14
    std::uint64_t coefficientBytes = 0;
};

// The frame header of the JPEG stream and the size of its coefficient buffer.
JpegFrame readJpegFrame(const ReadAt& read, std::uint64_t size);

// Refuses more than kMaxJpegScans scans, and a multi-scan JPEG whose
// coefficient buffer is out of all proportion to its size.
std::string checkJpegStructure(const ReadAt& read, std::uint64_t size);

// libpng keeps every text chunk in memory and inflates each compressed one up
// to 50 MiB, so a file of a few hundred kilobytes can claim gigabytes. The
// ancillary chunks together may take at most this many bytes, compressed ones
// counted inflated.
inline constexpr std::uint64_t kMaxPngAncillaryBytes = std::uint64_t{32} << 20;

// Walks the chunks of a PNG: each must lie inside the file, and the ancillary
// ones must stay within kMaxPngAncillaryBytes.
std::string checkPngStructure(const ReadAt& read, std::uint64_t size);

// A run-length coded BMP covers at most this many pixels per byte of pixel data
// (a run of 255 pixels takes two bytes); a file claiming far more pixels than
// its codes can cover is a memory bomb, not a picture.
inline constexpr std::uint64_t kMaxBmpRlePixelsPerByte = 256;

// Checks a BMP's header against its file: uncompressed pixel data must all be
// present, run-length codes must stay inside the picture and end properly.
std::string checkBmpStructure(const ReadAt& read, std::uint64_t size);

// A WebP's metadata chunks (ICCP, EXIF, XMP) together may take at most this
// many bytes: the reader keeps the profile and the EXIF block in memory.
inline constexpr std::uint64_t kMaxWebpMetadataBytes = std::uint64_t{32} << 20;

// Where a part of a file lies.
struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// What the RIFF chunks of a WebP say, read without decoding anything.
struct WebpLayout {
    std::string refusal;           // empty for an acceptable file, otherwise the reason
    bool extended = false;         // a VP8X chunk comes first
    bool animated = false;         // VP8X animation flag, frames in ANMF chunks
    bool alpha = false;            // VP8X alpha flag
    std::uint32_t canvasWidth = 0; // from VP8X; 0 in the simple format
    std::uint32_t canvasHeight = 0;
    ByteRange iccp;                  // the ICCP chunk's payload, length 0 when none
    ByteRange exif;                  // the EXIF chunk's payload, length 0 when none
    std::uint64_t firstFrameEnd = 0; // where the first ANMF chunk ends (animated)
    std::uint64_t riffEnd = 0;       // where the RIFF data ends
};

// Walks the RIFF chunks of a WebP: the RIFF data and every chunk must lie
// inside the file, the first chunk must be VP8, VP8L or VP8X, a picture must
// have its image data (or, animated, a first frame), and the metadata must
// stay within kMaxWebpMetadataBytes.
WebpLayout readWebpLayout(const ReadAt& read, std::uint64_t size);

// readWebpLayout's refusal alone.
std::string checkWebpStructure(const ReadAt& read, std::uint64_t size);

// LZW codes are at most 12 bits and stand for at most 4096 pixels each, so a
// GIF frame's data can never cover more than this many pixels per byte (real
// pictures stay far below): a small file claiming a large frame would
// only make the decoder work through rows that are not there.
inline constexpr std::uint64_t kMaxGifPixelsPerDataByte = 4096;

// What a GIF's blocks up to its first frame say.
struct GifLayout {
    std::string refusal; // empty for an acceptable file, otherwise the reason
    std::uint32_t screenWidth = 0;
    std::uint32_t screenHeight = 0;
    std::uint32_t frameLeft = 0;
    std::uint32_t frameTop = 0;
    std::uint32_t frameWidth = 0;
    std::uint32_t frameHeight = 0;
    std::uint64_t frameDataBytes = 0; // the first frame's LZW data
};

// Walks a GIF's blocks up to the end of its first frame: every block must lie
// inside the file, there must be a frame, and its LZW data must be able to
// cover its pixels (kMaxGifPixelsPerDataByte). Later frames are not read.
GifLayout readGifLayout(const ReadAt& read, std::uint64_t size);

// readGifLayout's refusal alone.
std::string checkGifStructure(const ReadAt& read, std::uint64_t size);

} // namespace quiltora::imaging

namespace quiltora::imaging {

// A TIFF's chain of image directories may hold this many at most; a walk
// that goes on longer is a file built to keep a reader busy.
inline constexpr std::uint64_t kMaxTiffDirectories = 65536;

// Walks a TIFF's (classic or BigTIFF) chain of image directories without
// decoding anything: every directory must lie inside the file and none may
// lead back to one already seen. In the first directory, the one that is
// read, the strip or tile offsets must be there for every strip or tile the
// picture's size implies, and every strip or tile must lie inside the file.
std::string checkTiffStructure(const ReadAt& read, std::uint64_t size);

} // namespace quiltora::imaging
