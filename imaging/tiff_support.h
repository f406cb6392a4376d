// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <tiffio.h>

#include <memory>
#include <string>

// What the TIFF reader and writer share: a handle's messages kept for the
// user instead of printed, and libtiff's open options with the memory limit.
namespace quiltora::imaging::detail {

// The first error libtiff reported for one handle; warnings are dropped.
struct TiffMessages {
    std::string error;
};

// Options for TIFFClientOpenExt: messages to `messages` (never to the
// standard error stream) and the single-allocation limit.
class TiffOptions {
public:
    explicit TiffOptions(TiffMessages& messages);
    ~TiffOptions();
    TiffOptions(const TiffOptions&) = delete;
    TiffOptions& operator=(const TiffOptions&) = delete;
    TIFFOpenOptions* get() const { return m_options; }

private:
    TIFFOpenOptions* m_options;
};

// Closes a TIFF handle.
struct TiffClose {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffClose>;

} // namespace quiltora::imaging::detail
