// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/clipboard_exchange.h"

#include "imaging/png_writer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace quiltora::ui {
namespace {

// Turns the bytes of an in-memory merge into what the clipboard and drags carry, and turns
// incoming clipboard data into file paths or a saved PNG. On the way out, clipboardPicture does
// the slow, cancellable decoding and PNG encoding, and mergedCopyMimeData then packs its result
// with the original bytes and a file on disk. Both judge the copy by its first bytes through
// encodedTypeOf, so an unrecognised copy gives an empty picture and a null bundle. Nothing is kept
// between calls, and a failed write surfaces as std::runtime_error with translated text.
QByteArray bytesOf(const merge::MergedCopy& copy) {
    return QByteArray(reinterpret_cast<const char*>(copy.data()), qsizetype(copy.size()));
}

// Rows converted and handed to the encoder at a time: a cancel is seen
// within one band.
constexpr int kPngBandRows = 64;

} // namespace

std::optional<EncodedType> encodedTypeOf(const merge::MergedCopy& bytes) {
    const auto has = [&](std::size_t offset, std::initializer_list<std::uint8_t> magic) {
        // The size test comes first, so a copy shorter than the signature, even an empty one, is a
        // mismatch and not a read past its end.
        return bytes.size() >= offset + magic.size() &&
               std::equal(magic.begin(), magic.end(), bytes.begin() + offset);
    };
    const auto starts = [&](std::initializer_list<std::uint8_t> magic) { return has(0, magic); };
    if (starts({0xFF, 0xD8, 0xFF})) {
        return EncodedType{"jpg", merge::kMimeJpeg};
    }
    if (starts({0x89, 'P', 'N', 'G'})) {
        return EncodedType{"png", merge::kMimePng};
    }
    if (starts({'B', 'M'})) {
        return EncodedType{"bmp", merge::kMimeBmp};
    }
    // RIFF is a container that WAV and AVI use too, so the four bytes after the chunk size must
    // also say WEBP; a match needs at least 12 bytes.
    if (starts({'R', 'I', 'F', 'F'}) && has(8, {'W', 'E', 'B', 'P'})) {
        return EncodedType{"webp", merge::kMimeWebp};
    }
    // II marks little-endian and MM big-endian, which is why the number after it appears as 42, 0
    // or 0, 42; 43 in its place is BigTIFF.
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) ||
        starts({'M', 'M', 0, 43})) {
        return EncodedType{"tif", merge::kMimeTiff};
    }
    return std::nullopt;
}

QStringList copiedFiles(const QMimeData& data) {
    QStringList files;
    // URLs settle the answer: remote ones are skipped, and if no local one is left the result is
    // empty without a look at the other formats.
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls()) {
            if (url.isLocalFile()) {
                files << url.toLocalFile();
            }
        }
        return files;
    }
    QStringList lines;
    if (data.hasFormat("x-special/gnome-copied-files")) {
        lines = QString::fromUtf8(data.data("x-special/gnome-copied-files")).split('\n', Qt::SkipEmptyParts);
        if (!lines.isEmpty()) {
            lines.removeFirst(); // "copy" or "cut"
        }
    } else if (data.hasText()) {
        lines = data.text().split('\n', Qt::SkipEmptyParts);
    }
    for (QString line : lines) {
        // Also drops the carriage return that splitting CRLF text at the line feed leaves behind.
        line = line.trimmed();
        const QUrl url(line);
        if (url.isLocalFile()) {
            files << url.toLocalFile();
        } else if (QDir::isAbsolutePath(line) && QFileInfo::exists(line)) {
            files << line;
        } else {
            // One line that names no file rejects the whole text, so prose with a path somewhere
            // in it is not taken for a list of files.
            return {};
        }
    }
    return files;
}

ClipboardPicture clipboardPicture(const merge::MergedCopy& copy, merge::MergeMonitor& monitor) {
    const std::optional<EncodedType> type = encodedTypeOf(copy);
    if (!type) {
        return {};
    }
    const QByteArray bytes = bytesOf(copy);
#ifdef Q_OS_WIN
    constexpr bool kWithImage = true;
#else
    constexpr bool kWithImage = false;
#endif
    const bool isPng = std::string_view(type->mimeType) == merge::kMimePng;
    if (isPng && !kWithImage) {
        return {bytes, {}};
    }
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // Checked before decoding, so an oversized picture never has its pixels allocated. 8192 x 8192
    // is exactly 2^26 and passes, 8193 x 8192 does not; the product is taken in 64 bits because it
    // could overflow an int.
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaxClipboardImagePixels) {
        return {isPng ? bytes : QByteArray(), {}};
    }
    // Qt's own limit would refuse the largest pictures allowed here.
    reader.setAllocationLimit(0);
    QImage image = reader.read();
    if (image.isNull()) {
        return {isPng ? bytes : QByteArray(), {}};
    }
    if (isPng) {
        return {bytes, kWithImage ? std::move(image) : QImage()};
    }
    // The monitor is not consulted during the decoding above, so a cancel made meanwhile takes
    // effect here, before any encoding.
    monitor.throwIfCancelled();
    const auto width = static_cast<std::uint32_t>(image.width());
    const auto height = static_cast<std::uint32_t>(image.height());
    // Rows are counted, no pictures: the progress shows as busy, with its
    // cancel button, not as pictures merged.
    std::vector<std::uint8_t> png;
    imaging::PngWriter writer(-1, &png, width, height, 1, nullptr);
    for (int y = 0; y < image.height(); y += kPngBandRows) {
        monitor.throwIfCancelled();
        // The last band may be shorter: 150 rows go out as 64, 64 and 22.
        const int rows = std::min(kPngBandRows, image.height() - y);
        // Converting band by band keeps the extra RGBA copy to 64 rows at most, not a second whole
        // picture.
        const QImage band = image.copy(0, y, image.width(), rows).convertToFormat(QImage::Format_RGBA8888);
        writer.writeRows(static_cast<std::uint32_t>(rows), band.constBits(),
                         std::size_t(band.bytesPerLine()));
        monitor.advance(static_cast<std::uint64_t>(rows));
    }
    writer.finish();
    return {QByteArray(reinterpret_cast<const char*>(png.data()), qsizetype(png.size())),
            kWithImage ? std::move(image) : QImage()};
}

std::unique_ptr<QMimeData> mergedCopyMimeData(const merge::MergedCopy& copy, const QString& folder,
                                              const ClipboardPicture& picture) {
    if (copy.empty()) {
        return nullptr;
    }
    const std::optional<EncodedType> type = encodedTypeOf(copy);
    if (!type) {
        return nullptr;
    }
    const QByteArray bytes = bytesOf(copy);
    const QString path = folder + "/MergedIMG." + type->suffix;
    QSaveFile file(path);
    // The order matters: the folder must exist before the file opens, and commit() comes last
    // because only it puts the data under the final name. A short write therefore leaves an
    // earlier file of that name as it was.
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
        !file.commit()) {
        throw std::runtime_error(
            QCoreApplication::translate("quiltora::ui::TfrmMerger", "无法创建文件 %1：%2")
                .arg(path, file.errorString())
                .toStdString());
    }
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(path)});
    // Only bytes made before: image data would let the platform's clipboard
    // offer every type Qt can write, each encoded on the window's thread
    // when another program asks (20 s of a frozen window for a long merge).
    data->setData(type->mimeType, bytes);
    if (!picture.png.isEmpty()) {
        data->setData(merge::kMimePng, picture.png);
    }
    if (!picture.image.isNull()) {
        // Windows programs paste a bitmap (CF_DIB), which Qt makes from
        // the image data: a copy of the pixels, no encoding.
        data->setImageData(picture.image);
    }
    return data;
}

QString savePastedPicture(const QImage& image, const QString& folder) {
    if (!QDir().mkpath(folder)) {
        throw std::runtime_error(QCoreApplication::translate("quiltora::ui::TfrmMerger", "无法创建文件夹 %1")
                                     .arg(folder)
                                     .toStdString());
    }
    // A unique name: the time, and a number when that is taken already.
    const QString stem = folder + "/pasted-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss-zzz");
    QString path = stem + ".png";
    // The plain name counts as the first, so the next tried are "-2", then "-3", until one is
    // free.
    for (int n = 2; QFileInfo::exists(path); ++n) {
        path = stem + QString("-%1.png").arg(n);
    }
    QSaveFile file(path);
    // A null image makes save() fail, so it ends in the throw as well, with commit() not reached
    // and no file left.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        throw std::runtime_error(
            QCoreApplication::translate("quiltora::ui::TfrmMerger", "无法保存粘贴的图片 %1：%2")
                .arg(path, file.errorString())
                .toStdString());
    }
    return path;
}

} // namespace quiltora::ui
