// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "container_checks.h"
#include "imaging.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The ISO base media file boxes of a HEIF or AVIF file, looked at before
// libheif sees the file.
namespace quiltora::imaging {

// The format a file's first bytes show when they start with an ISO base media
// 'ftyp' box naming a HEIF brand: Format::Avif for the AV1 brands (avif,
// avis), Format::Heif for the HEVC ones (heic, heix, hevc, ...) and the
// generic image brands (mif1, msf1, miaf). Nothing otherwise.
std::optional<Format> heifFormatOf(std::span<const std::uint8_t> head);

// A HEIF file holds few boxes at its top level (ftyp, meta, mdat, sometimes
// free or a second mdat); more than this many is not a picture.
inline constexpr int kMaxHeifTopLevelBoxes = 64;

// Walks the top-level boxes and the boxes directly inside 'meta': each must
// have a sane header and lie inside the file (a file cut short is refused
// here, not by the decoder), the file must start with 'ftyp' and hold exactly
// one 'meta' with an item location box.
std::string checkHeifStructure(const ReadAt& read, std::uint64_t size);

} // namespace quiltora::imaging
