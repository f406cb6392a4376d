// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/merge_runner.h"

#include "collection/strip_geometry.h"
#include "ui/busy_cursor.h"
#include "ui/local_paths.h"
#include "ui/long_run.h"
#include "ui/preview_geometry.h"

#include <QPainter>

#include <exception>

namespace quiltora::ui {
namespace {

// The preview pane's bitmap for `outcome`; a picture changed on disk since
// the merge leaves the pane white.
QImage previewBitmap(const merge::MergeOutcome& outcome, QSize pane, qreal ratio) {
    // The lambdas capture by reference, which holds because fittedBitmap calls them before it
    // returns.
    return fittedBitmap(
        pane, ratio,
        [&] { return fitPreview(pane, outcome.plan.canvasWidth(), outcome.plan.canvasHeight()); },
        [&](QSize size) { return merge::renderPreview(outcome, size); });
}

} // namespace

// Both sizes are narrowed to 32 bits, so callers must pass values that fit.
FittedRect fitPreview(QSize pane, std::uint64_t width, std::uint64_t height) {
    return fitPicture(pane.width(), pane.height(), static_cast<std::uint32_t>(width),
                      static_cast<std::uint32_t>(height));
}

QImage fittedBitmap(QSize pane, qreal ratio, const std::function<FittedRect()>& fit,
                    const std::function<QImage(QSize)>& render) {
    QImage bitmap(pane, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels. The fill also provides the margins around the picture
    // and the result when `fit` or `render` throws.
    bitmap.fill(Qt::white);
    try {
        const FittedRect place = fit();
        // An empty place skips `render`, which is therefore never asked for a picture without
        // pixels.
        if (place.width > 0 && place.height > 0) {
            const QImage fitted = render(QSize(place.width, place.height));
            QPainter painter(&bitmap);
            painter.drawImage(place.x, place.y, fitted);
        }
    } catch (const std::exception&) {
    }
    // Set after painting, because the place is in device pixels. With a ratio of 2 set earlier, x
    // = 10 would land on pixel 20.
    bitmap.setDevicePixelRatio(ratio);
    return bitmap;
}

MergeRequest MergeRunner::request(const QStringList& pictures, const merge::MergeSettings& settings,
                                  const std::string& mimeType, const std::vector<bool>& thumbnails,
                                  QSize pane, qreal ratio) {
    MergeRequest r;
    r.paths = toPaths(pictures);
    r.settings = settings;
    r.mimeType = mimeType;
    r.views.thumbnails = thumbnails;
    r.views.thumbnailSize = collection::tileDeviceSize(ratio);
    // Uses the same fitPreview as previewBitmap, so both arrive at the same size for the same
    // canvas. `pane` is captured by value because the request outlives this call.
    r.views.previewSize = [pane](std::uint64_t width, std::uint64_t height) {
        const FittedRect fit = fitPreview(pane, width, height);
        return QSize(fit.width, fit.height);
    };
    r.pane = pane;
    r.ratio = ratio;
    return r;
}

MergeRunner::StreamResult MergeRunner::toStream(const MergeRequest& request, merge::MergedCopy& copy) {
    BusyCursor busy;
    StreamResult result;
    // Into a copy of its own: a merge that fails or is cancelled leaves the
    // copy the preview shows as it was.
    merge::MergedCopy fresh;
    // Capturing locals by reference is sound because run() returns or throws only after the worker
    // has been joined. The preview is made inside the work, so the window keeps repainting
    // meanwhile.
    m_longRun.run([&](merge::MergeMonitor& monitor) {
        result.outcome = merge::MergeToStream(request.paths, request.settings, request.mimeType, fresh,
                                              request.views, &monitor);
        result.preview = previewBitmap(result.outcome, request.pane, request.ratio);
    });
    // Reached only when run() did not throw. The previous contents move into `fresh` and go with
    // it on return.
    copy.swap(fresh);
    return result;
}

// Only the preview leaves the worker; the outcome ends there with the lambda. A failed merge
// throws out of run(), so no preview is returned.
QImage MergeRunner::toFile(const MergeRequest& request, const std::filesystem::path& target) {
    BusyCursor busy;
    QImage preview;
    m_longRun.run([&](merge::MergeMonitor& monitor) {
        const merge::MergeOutcome outcome = merge::MergeToFile(
            request.paths, request.settings, request.mimeType, target, request.views, &monitor);
        preview = previewBitmap(outcome, request.pane, request.ratio);
    });
    return preview;
}

// Does not use the LongRun: it runs on the calling thread, which waits for the decode. The header
// alone gives the size to fit, and the picture is then rendered at that fitted size.
QImage MergeRunner::singlePicture(const QString& path, QSize pane, qreal ratio) {
    BusyCursor busy;
    // An undecodable picture leaves the fresh white pane as it is.
    return fittedBitmap(
        pane, ratio,
        [&] {
            const imaging::PictureHeader header = imaging::readHeader(toPath(path));
            return fitPreview(pane, header.width, header.height);
        },
        [&](QSize size) { return merge::renderPicture(toPath(path), size); });
}

} // namespace quiltora::ui
