#include "ui/clipboard_exchange.h"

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

namespace quiltora::ui {
namespace {

// The largest merged picture handed out decoded (256 MiB at 32 bits a pixel).
constexpr qint64 kMaxClipboardImagePixels = qint64{1} << 26;

} // namespace

std::optional<EncodedType> encodedTypeOf(const merge::MergedCopy& bytes) {
    const auto starts = [&](std::initializer_list<std::uint8_t> magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
    };
    if (starts({0xFF, 0xD8, 0xFF})) {
        return EncodedType{"jpg", merge::kMimeJpeg};
    }
    if (starts({0x89, 'P', 'N', 'G'})) {
        return EncodedType{"png", merge::kMimePng};
    }
    if (starts({'B', 'M'})) {
        return EncodedType{"bmp", merge::kMimeBmp};
    }
    return std::nullopt;
}

QStringList copiedFiles(const QMimeData& data) {
    QStringList files;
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
        line = line.trimmed();
        const QUrl url(line);
        if (url.isLocalFile()) {
            files << url.toLocalFile();
        } else if (QDir::isAbsolutePath(line) && QFileInfo::exists(line)) {
            files << line;
        } else {
            return {};
        }
    }
    return files;
}

std::unique_ptr<QMimeData> mergedCopyMimeData(const merge::MergedCopy& copy, const QString& folder) {
    if (copy.empty()) {
        return nullptr;
    }
    const std::optional<EncodedType> type = encodedTypeOf(copy);
    if (!type) {
        return nullptr;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(copy.data()), qsizetype(copy.size()));
    // As image data only while it takes a sensible amount of memory: a
    // merge 60000 pixels long would need gigabytes decoded. The bytes and
    // the file carry it at any size.
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    QImage image;
    if (size.isValid() && qint64(size.width()) * size.height() <= kMaxClipboardImagePixels) {
        image = reader.read();
    }
    const QString path = folder + "/MergedIMG." + type->suffix;
    QSaveFile file(path);
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
        !file.commit()) {
        throw std::runtime_error(
            QCoreApplication::translate("quiltora::ui::TfrmMerger", "无法创建文件 %1：%2")
                .arg(path, file.errorString())
                .toStdString());
    }
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(path)});
    if (!image.isNull()) {
        data->setImageData(image);
    }
    data->setData(type->mimeType, bytes);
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
    for (int n = 2; QFileInfo::exists(path); ++n) {
        path = stem + QString("-%1.png").arg(n);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        throw std::runtime_error(
            QCoreApplication::translate("quiltora::ui::TfrmMerger", "无法保存粘贴的图片 %1：%2")
                .arg(path, file.errorString())
                .toStdString());
    }
    return path;
}

} // namespace quiltora::ui
