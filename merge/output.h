// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/imaging.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Output types: the MIME type texts that name the encoders, the rule that
// derives one from a file name, and the encoder lookup.
namespace quiltora::merge {

inline constexpr const char* kMimeJpeg = "image/jpeg";
inline constexpr const char* kMimePng = "image/png";
inline constexpr const char* kMimeBmp = "image/bmp";
inline constexpr const char* kMimeWebp = "image/webp";
inline constexpr const char* kMimeTiff = "image/tiff";

// The text from the last dot that stands after the last path separator to the
// end, dot included; empty when there is no such dot. The separators are this
// platform's: '/' here; '\\', '/' and the drive colon on Windows.
std::string_view extensionOf(std::string_view name);

// The folder part of a path: up to and including its last separator; empty
// when it has none.
std::string_view folderOf(std::string_view name);

// ".jpg", ".jpeg" and ".jpe" give "image/jpeg", ".png" gives "image/png",
// ".webp" gives "image/webp", ".tif" and ".tiff" give "image/tiff", anything else, no extension included,
// "image/bmp". Letters A-Z compare without case. Names of types the program
// reads but cannot write (".heic", ".heif", ".avif", ".gif") are refused
// with an imaging::ImagingError naming the types it writes, rather than
// given BMP bytes.
std::string OutputMimeTypeForFileName(std::string_view name);

// The extensions a picture file name may have, as one text.
inline constexpr const char* kAcceptedExtensions = "*.jpg;*.jpeg;*.bmp;*.png";

// Whether a file name passes the picture-name test: its extension is not
// empty and occurs as a piece of kAcceptedExtensions, letters A-Z compared
// without case (cameras write ".JPG"). Hence ".jp" and a lone "." pass too.
bool isAcceptedPictureName(std::string_view name);

// Whether a file name has the extension of a type the program reads
// (imaging::readableTypes()), letters A-Z compared without case. The
// options mode and the window take these; the batch run keeps to
// isAcceptedPictureName.
bool isReadablePictureName(std::string_view name);

// The readable types' extensions as the user reads them: ".jpg, .jpeg, .png,
// .bmp, .webp, .gif".
std::string readableExtensionsText();

// A 16-byte encoder class identifier.
using EncoderId = std::array<std::uint8_t, 16>;

struct EncoderInfo {
    EncoderId id;
    const char* mimeType;
    imaging::OutputFormat format;
};

// The encoders this program has, in a fixed order.
std::span<const EncoderInfo> installedEncoders();

// Walks the installed encoders and compares each MIME type with `mimeType`,
// whole text and case-sensitive. Every match writes its identifier into `id`;
// the last match wins. Returns its index, or -1 with `id` untouched.
int FindEncoder(std::string_view mimeType, EncoderId& id);

} // namespace quiltora::merge
