// SPDX-License-Identifier: GPL-3.0-or-later
#include "output.h"

#include "imaging/messages.h"
#include "platform/paths.h"

namespace quiltora::merge {
namespace {

// Picks the output type for a file name, tests picture names against the accepted and readable
// types, and looks encoders up by MIME type. The name tests start from extensionOf and compare its
// result with the letters A-Z folded by hand. forEachExtension splits the patterns of
// imaging::readableTypes() both for the readable-name test and for the text shown to the user. The
// MIME texts that OutputMimeTypeForFileName returns all stand in kEncoders, so FindEncoder can
// resolve them. No state is kept between calls.
bool isSeparator(char c) {
    return platform::isPathSeparator(c);
}

// Folds A-Z by hand rather than by locale; other bytes, those of UTF-8 letters included, must
// match exactly.
bool equalsNoCaseAZ(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Identifiers in the registry's usual layout; the values are our own.
constexpr EncoderInfo kEncoders[] = {
    {{0x51, 0x75, 0x69, 0x6c, 0x00, 0x01, 0x4a, 0x50, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
     kMimeJpeg,
     imaging::OutputFormat::Jpeg},
    {{0x51, 0x75, 0x69, 0x6c, 0x00, 0x02, 0x50, 0x4e, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02},
     kMimePng,
     imaging::OutputFormat::Png},
    {{0x51, 0x75, 0x69, 0x6c, 0x00, 0x03, 0x42, 0x4d, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03},
     kMimeBmp,
     imaging::OutputFormat::Bmp},
    {{0x51, 0x75, 0x69, 0x6c, 0x00, 0x04, 0x57, 0x50, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04},
     kMimeWebp,
     imaging::OutputFormat::Webp},
    {{0x51, 0x75, 0x69, 0x6c, 0x00, 0x05, 0x54, 0x49, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05},
     kMimeTiff,
     imaging::OutputFormat::Tiff},
};

std::string lowered(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// Each "*.ext" of a pattern list such as "*.jpg;*.jpeg", as ".ext".
template <typename Visit> void forEachExtension(std::string_view patterns, const Visit& visit) {
    while (!patterns.empty()) {
        const auto end = patterns.find(';');
        // For the last pattern `end` is npos, and substr then takes all that is left.
        std::string_view pattern = patterns.substr(0, end);
        if (pattern.starts_with('*')) {
            visit(pattern.substr(1));
        }
        // A trailing ';' leaves an empty rest, which ends the loop without a visit.
        patterns = end == std::string_view::npos ? std::string_view() : patterns.substr(end + 1);
    }
}

} // namespace

std::string_view extensionOf(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    for (std::size_t i = dot + 1; i < name.size(); ++i) {
        // A separator after the dot means the dot belongs to a folder: "trip.old/cat" has no
        // extension.
        if (isSeparator(name[i])) {
            return {};
        }
    }
    return name.substr(dot);
}

std::string_view folderOf(std::string_view name) {
    // `i` stands one past the character tested, so the unsigned counter can stop at 0 without
    // wrapping; "a/b.jpg" matches at i = 2 and gives "a/".
    for (std::size_t i = name.size(); i > 0; --i) {
        if (isSeparator(name[i - 1])) {
            return name.substr(0, i);
        }
    }
    return {};
}

bool isAcceptedPictureName(std::string_view name) {
    const std::string_view ext = extensionOf(name);
    if (ext.empty()) {
        return false;
    }
    return std::string_view(kAcceptedExtensions).find(lowered(ext)) != std::string_view::npos;
}

bool isReadablePictureName(std::string_view name) {
    const std::string ext = lowered(extensionOf(name));
    if (ext.size() < 2) {
        return false;
    }
    bool found = false;
    for (const imaging::PictureType& type : imaging::readableTypes()) {
        // The whole extension must equal a pattern, so ".jp" fails here. Only `ext` was lowered; a
        // pattern with capitals would not match.
        forEachExtension(type.patterns, [&](std::string_view pattern) { found = found || pattern == ext; });
    }
    return found;
}

std::string readableExtensionsText() {
    std::string text;
    for (const imaging::PictureType& type : imaging::readableTypes()) {
        forEachExtension(type.patterns, [&](std::string_view pattern) {
            text += text.empty() ? "" : ", ";
            text += pattern;
        });
    }
    return text;
}

std::string OutputMimeTypeForFileName(std::string_view name) {
    const std::string_view ext = extensionOf(name);
    if (equalsNoCaseAZ(ext, ".webp")) {
        return kMimeWebp;
    }
    // This test has to come before the BMP fallback, which would otherwise take these names.
    for (const char* unwritable : {".heic", ".heif", ".avif", ".gif"}) {
        if (equalsNoCaseAZ(ext, unwritable)) {
            // The message shows the extension as it was typed, case kept.
            throw imaging::ImagingError(imaging::message(
                QT_TRANSLATE_NOOP("quiltora",
                                  "无法保存为 %1 文件：Quiltora 只能写入 JPEG、PNG、BMP、WebP 和 TIFF 图片"),
                {std::string(ext)}));
        }
    }
    if (equalsNoCaseAZ(ext, ".jpg") || equalsNoCaseAZ(ext, ".jpeg") || equalsNoCaseAZ(ext, ".jpe")) {
        return kMimeJpeg;
    }
    if (equalsNoCaseAZ(ext, ".png")) {
        return kMimePng;
    }
    if (equalsNoCaseAZ(ext, ".tif") || equalsNoCaseAZ(ext, ".tiff")) {
        return kMimeTiff;
    }
    return kMimeBmp;
}

// The span views a constant array with static lifetime, so callers may keep it.
std::span<const EncoderInfo> installedEncoders() {
    return kEncoders;
}

int FindEncoder(std::string_view mimeType, EncoderId& id) {
    int found = -1;
    const auto encoders = installedEncoders();
    for (std::size_t i = 0; i < encoders.size(); ++i) {
        // The string_view on the left makes this compare text, not pointers. "image/webp" matches
        // the fourth entry and gives index 3.
        if (mimeType == encoders[i].mimeType) {
            id = encoders[i].id;
            found = static_cast<int>(i);
        }
    }
    return found;
}

} // namespace quiltora::merge
