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

// The in-memory copy as a MIME bundle: image data (while it takes a
// sensible amount of memory decoded), the bytes under their MIME type and a
// file of its type written into `folder`. Null when the copy is empty or of
// no known type; throws when the file cannot be written.
std::unique_ptr<QMimeData> mergedCopyMimeData(const merge::MergedCopy& copy, const QString& folder);

// Saves a pasted picture as a new PNG file in `folder` (made when missing),
// named by the time and a number when that name is taken; returns its path.
// Throws when it cannot be written.
QString savePastedPicture(const QImage& image, const QString& folder);

} // namespace quiltora::ui
