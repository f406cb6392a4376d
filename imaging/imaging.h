// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

class QImage;

// The imaging services: reading pictures (format by content, upright size from
// the header, limits) and decoding them to an exact size in sRGB as rows. JPEG
// goes through libjpeg-turbo, PNG through libspng, BMP through Qt's codec,
// WebP through libwebp, GIF through giflib, TIFF through libtiff, HEIF and
// AVIF through libheif.
namespace quiltora::imaging {

// Raised for every failure, with a message that names the file concerned.
class ImagingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An ImagingError about one picture that cannot be read: its message names
// the file ("无法读取图片：<path>…").
class PictureError : public ImagingError {
public:
    using ImagingError::ImagingError;
};

// Sets the process up for the imaging services (a descriptor limit for
// merges that keep every picture open, Qt's codec limit raised to the pixel
// limit). Exactly one lives in main() for the whole run.
class Runtime {
public:
    explicit Runtime(const char* argv0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
};

// Heif: a HEIF file of HEVC pictures (HEIC, what phones save); Avif: one of
// AV1 pictures. libheif reads both.
enum class Format { Jpeg, Png, Bmp, Webp, Gif, Tiff, Heif, Avif };

// A type of picture the program reads: its name as the open dialog shows it
// and its usual extensions ("*.jpg;*.jpeg"). Files are told apart by their
// content, never by these.
struct PictureType {
    const char* name;
    const char* patterns;
};

// Every type the program reads, in the order the open dialog lists them.
std::span<const PictureType> readableTypes();

// The open dialog's filter as "Name (patterns)|patterns|..." pairs: "所有图片"
// (translated) with every pattern first, then each type of readableTypes().
std::string openDialogFilter();

// Pictures larger than this many pixels are refused from their header, before
// anything is decoded.
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{1} << 28;

// What a picture's header says.
struct PictureHeader {
    Format format = Format::Jpeg;
    std::uint32_t width = 0;  // upright, after the EXIF orientation
    std::uint32_t height = 0; // upright, after the EXIF orientation
    int orientation = 1;      // EXIF orientation, 1 to 8
};

// A path as a user reads it in a message (UTF-8, invalid bytes replaced).
std::string displayPath(const std::filesystem::path& path);

// Reads the header of the picture at `path`: the format from the content, the
// size as the picture is seen upright. Throws ImagingError("无法读取图片：<path>…")
// for anything that is not a picture of one of readableTypes(), and for pictures
// over kMaxPicturePixels.
PictureHeader readHeader(const std::filesystem::path& path);

// readHeader, and also refuses a JPEG whose data stops before its end marker
// (a file cut short), which readHeader leaves to the decoder. Reads the file
// through once and decodes nothing: the check a picture passes before it is
// offered for merging. Throws PictureError naming the file and the reason.
PictureHeader checkPicture(const std::filesystem::path& path);

// How transparency is treated when a picture is decoded.
enum class Alpha {
    OverWhite, // composed over opaque white: 3 bands
    Keep,      // kept, opaque pictures get an opaque alpha band: 4 bands
};

// The rows of one picture, top to bottom: upright (EXIF orientation applied),
// 8-bit sRGB (converted with its embedded ICC profile when it has one, CMYK
// converted), resampled with Lanczos-3 to exactly the size asked for, 3 bytes
// per pixel (Alpha::OverWhite) or 4 (Alpha::Keep, opaque pictures with an
// opaque alpha).
// Only the rows the resampling filter spans are held, except for pictures
// whose EXIF orientation turns or flips them upside down: those are decoded
// whole at their final size first. Failures throw ImagingError naming the file.
class PictureRows {
public:
    virtual ~PictureRows() = default;
    // Writes the next `count` rows to `target`, one every `stride` bytes.
    virtual void read(std::uint32_t count, std::uint8_t* target, std::size_t stride) = 0;
    int channels() const { return m_channels; }
    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }

protected:
    PictureRows(std::uint32_t width, std::uint32_t height, int channels)
        : m_width(width), m_height(height), m_channels(channels) {}

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
    int m_channels;
};

// What the rows show: the picture itself, or for a tile, a HEIF's or AVIF's
// embedded thumbnail in its place when that is at least the size asked for
// and has the picture's proportions (a phone photo carries one of 320 x 240
// or so); the picture itself otherwise.
enum class Rendition { Picture, TileThumbnail };

// Opens the picture at `path` for reading as rows of `width` x `height`
// (both above zero). JPEGs decode at the smallest DCT scale M/8 that covers
// the size; PNGs not interlaced row by row. `expected` is the header read
// earlier; a file that no longer matches it is refused. Throws ImagingError.
std::unique_ptr<PictureRows> openRows(const std::filesystem::path& path, const PictureHeader& expected,
                                      std::uint32_t width, std::uint32_t height, Alpha alpha,
                                      Rendition rendition = Rendition::Picture);

// Decodes the whole picture at `path` at a small scale and reports whether it
// decodes without error. Used to name the file behind a failed pipeline.
bool decodesCleanly(const std::filesystem::path& path);

enum class OutputFormat { Jpeg, Png, Bmp, Webp, Tiff };

// Where encoded bytes go: a file descriptor owned by the caller, or a byte
// buffer that is replaced by the encoded picture.
struct EncodeTarget {
    int fd = -1;
    std::vector<std::uint8_t>* memory = nullptr;
};

// The largest side a JPEG can have.
inline constexpr std::uint32_t kMaxJpegSide = 65500;

// The largest side a WebP can have.
inline constexpr std::uint32_t kMaxWebpSide = 16383;

// Checks that a picture of this size can be written in this format; throws
// ImagingError with the reason when not. Called before any decoding starts.
void checkEncodable(OutputFormat format, std::uint64_t width, std::uint64_t height);

} // namespace quiltora::imaging
