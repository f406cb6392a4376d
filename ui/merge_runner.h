// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "merge/merger.h"
#include "ui/preview_geometry.h"

#include <QImage>
#include <QSize>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quiltora::ui {

class LongRun;

// A bitmap of the preview pane `pane` (the screen's pixels, marked with
// their `ratio`): white, with a picture drawn by `render` at the place
// `fit` gives it. A picture that cannot be measured or drawn leaves the pane
// white. Needs no display: made on the merge's worker.
QImage fittedBitmap(QSize pane, qreal ratio, const std::function<FittedRect()>& fit,
                    const std::function<QImage(QSize)>& render);
// A picture of width x height fitted and centred in `pane`.
FittedRect fitPreview(QSize pane, std::uint64_t width, std::uint64_t height);

// Everything one merge of the window takes, gathered on the window's thread
// before the merge starts: nothing else touches it while the merge runs.
struct MergeRequest {
    std::vector<std::filesystem::path> paths;
    merge::MergeSettings settings;
    std::string mimeType;
    // The preview's parts for `pane` and the thumbnails asked for.
    merge::SideViewRequest views;
    QSize pane;
    qreal ratio = 1;
};

// Runs the window's merges on its LongRun and makes the preview pane's
// bitmap of each on the merge's worker.
class MergeRunner {
public:
    explicit MergeRunner(LongRun& longRun) : m_longRun(longRun) {}

    // The request for `pictures` as the controls hold the settings now: the
    // side views carry the tiles' thumbnails marked in `thumbnails`.
    static MergeRequest request(const QStringList& pictures, const merge::MergeSettings& settings,
                                const std::string& mimeType, const std::vector<bool>& thumbnails, QSize pane,
                                qreal ratio);

    struct StreamResult {
        merge::MergeOutcome outcome;
        QImage preview;
    };
    // Merges into `copy`, which takes the new picture only when the merge
    // succeeds; throws what the merge throws.
    StreamResult toStream(const MergeRequest& request, merge::MergedCopy& copy);
    // Merges into the file `target`; returns the preview.
    QImage toFile(const MergeRequest& request, const std::filesystem::path& target);

    // The preview pane's bitmap of one picture, fitted and centred.
    static QImage singlePicture(const QString& path, QSize pane, qreal ratio);

private:
    LongRun& m_longRun;
};

} // namespace quiltora::ui
