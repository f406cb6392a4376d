// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/thumbnail_loader.h"

#include "merge/merger.h"
#include "ui/all_cores.h"
#include "ui/busy_cursor.h"
#include "ui/local_paths.h"
#include "ui/long_run.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>

#include <exception>
#include <vector>

namespace quiltora::ui {

void ThumbnailLoader::prefetch(const QStringList& paths, QSize size) {
    if (paths.isEmpty()) {
        return;
    }
    BusyCursor busy;
    std::vector<QImage> thumbnails(static_cast<std::size_t>(paths.size()));
    // A tile left white would stay white, so this is not cancelled.
    m_longRun.run(
        [&](merge::MergeMonitor&) {
            forEachOnAllCores(paths.size(), [&](qsizetype i) {
                try {
                    thumbnails[static_cast<std::size_t>(i)] = merge::renderTile(toPath(paths[i]), size);
                } catch (const std::exception&) {
                    // Left null: the tile decodes again and stays white.
                }
            });
        },
        false);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!thumbnails[static_cast<std::size_t>(i)].isNull()) {
            m_prefetched.insert(paths[i], thumbnails[static_cast<std::size_t>(i)]);
        }
    }
}

void ThumbnailLoader::draw(const QString& path, QImage& surface) {
    BusyCursor busy;
    surface.fill(Qt::white);
    try {
        const QImage prefetched = m_prefetched.value(path);
        paint(prefetched.size() == surface.size() ? prefetched
                                                  : merge::renderTile(toPath(path), surface.size()),
              surface);
    } catch (const std::exception&) {
    }
}

void ThumbnailLoader::paint(const QImage& thumbnail, QImage& surface) {
    // Marked with the surface's ratio, so that the painter draws it pixel
    // for pixel.
    QImage image = thumbnail;
    image.setDevicePixelRatio(surface.devicePixelRatio());
    QPainter(&surface).drawImage(0, 0, image);
}

void ThumbnailLoader::placeholder(const QString& path, const QFont& font, QImage& surface) {
    // A light grey that reads as "not yet" beside white pictures and the
    // white strip.
    surface.fill(QColor(0xE4, 0xE4, 0xE4));
    QPainter painter(&surface);
    QFont small = font;
    small.setPixelSize(12);
    painter.setFont(small);
    painter.setPen(QColor(0x50, 0x50, 0x50));
    const qreal ratio = surface.devicePixelRatio() > 0 ? surface.devicePixelRatio() : 1;
    const QRectF box(6, 6, surface.width() / ratio - 12, surface.height() / ratio - 12);
    // The name cut in the middle when it is longer than three lines.
    const QFontMetrics metrics(small);
    const QString name =
        metrics.elidedText(QFileInfo(path).fileName(), Qt::ElideMiddle, static_cast<int>(box.width() * 3));
    painter.drawText(box, Qt::AlignCenter | Qt::TextWrapAnywhere, name);
}

} // namespace quiltora::ui
