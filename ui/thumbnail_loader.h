// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>

namespace quiltora::ui {

class LongRun;

// Draws the strip's thumbnails: decoded ahead on every core when many come
// at once, one by one otherwise.
class ThumbnailLoader {
public:
    explicit ThumbnailLoader(LongRun& longRun) : m_longRun(longRun) {}

    // Decodes the thumbnails of `paths` at `size` on every core, off the
    // window's thread, ahead of the tiles that will show them.
    void prefetch(const QStringList& paths, QSize size);
    // Draws the thumbnail of `path` on `surface`: the one decoded ahead when
    // it has the surface's size, one decoded now otherwise. A file that
    // cannot be decoded shows a plain white square.
    void draw(const QString& path, QImage& surface);
    // Forgets what was decoded ahead.
    void forget() { m_prefetched.clear(); }

    // Draws a thumbnail made elsewhere (by the merge) pixel for pixel.
    static void paint(const QImage& thumbnail, QImage& surface);
    // What a tile shows until its thumbnail is decoded: the file's name on a
    // neutral square, in `font`.
    static void placeholder(const QString& path, const QFont& font, QImage& surface);

private:
    LongRun& m_longRun;
    QHash<QString, QImage> m_prefetched;
};

} // namespace quiltora::ui
