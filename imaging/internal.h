// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging.h"

#include <QImage>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/file.h"

// Pieces the imaging sources share; not part of the engine's interface.
namespace quiltora::imaging::detail {

// Owns a file descriptor.
using Descriptor = platform::File;

// Throws ImagingError("无法读取图片：<path>（reason）").
[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& reason);

// Opens a picture file for reading without ever blocking: FIFOs, devices and
// folders are refused before anything is read from them.
Descriptor openPicture(const std::filesystem::path& path);

// Refuses a file whose container a decoder should not be given (see
// container_checks.h): checked on every open, since the file may have changed.
void checkContainer(const std::filesystem::path& path, int fd, Format format);

// The format a file's first bytes show; nothing for other content.
std::optional<Format> sniff(int fd);

// Decodes a BMP whole through Qt's codec; refuses it with the codec's reason.
QImage readBmp(int fd, const std::filesystem::path& path);

} // namespace quiltora::imaging::detail
