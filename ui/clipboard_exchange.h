// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "merge/merger.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QMimeData;

// What the window hands to and takes from the clipboard and drags: pure
// functions over MIME data and the in-memory copy.
namespace quiltora::ui {

// The file type of encoded bytes, by their first bytes: what the in-memory
// copy holds depends on the output type in force at its merge.
struct EncodedType {
    const char* suffix;
    const char* mimeType;
};
std::optional<EncodedType> encodedTypeOf(const merge::MergedCopy& bytes);

// The local files a file manager put on the clipboard: URLs, GNOME's
// "copy"/"cut" list, or text whose every line is a file URL or an absolute
// path of an existing file. Empty when the data names no file.
QStringList copiedFiles(const QMimeData& data);

// The largest merged picture handed out as PNG when it is stored in
// another type: it is decoded whole first (256 MiB at 32 bits a pixel).
inline constexpr qint64 kMaxClipboardImagePixels = qint64{1} << 26;

// What the clipboard hands out of the in-memory copy besides its own bytes,
// made before it is offered so that nothing is encoded when another
// program asks for it.
struct ClipboardPicture {
    // For programs that paste "image/png"; empty when the copy is too large
    // (kMaxClipboardImagePixels) or cannot be decoded.
    QByteArray png;
    // The pixels, only where the platform's clipboard makes its own bitmap
    // type from image data (Windows, whose programs paste CF_DIB).
    QImage image;
};

// Makes the ClipboardPicture of the copy: the bytes themselves when the
// copy is PNG, otherwise the copy decoded and encoded as PNG. That takes
// seconds for a long merge and is meant for a worker thread: `monitor`
// counts the rows and carries the cancel (MergeCancelled).
ClipboardPicture clipboardPicture(const merge::MergedCopy& copy, merge::MergeMonitor& monitor);

// The in-memory copy as a MIME bundle of bytes ready to hand out: the
// copy's bytes under their MIME type, the PNG of `picture` under
// "image/png" (when there is one), its image data (where it has one) and a
// file of the copy's type written into `folder`. Null when the copy is empty
// or of no known type; throws when the file cannot be written.
std::unique_ptr<QMimeData> mergedCopyMimeData(const merge::MergedCopy& copy, const QString& folder,
                                              const ClipboardPicture& picture = {});

// Saves a pasted picture as a new PNG file in `folder` (made when missing),
// named by the time and a number when that name is taken; returns its path.
// Throws when it cannot be written.
QString savePastedPicture(const QImage& image, const QString& folder);

} // namespace quiltora::ui
