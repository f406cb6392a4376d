// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the window shows, read back by the window suites.

#include "collection/tile.h"
#include "ui/untMerge.h"

#include <QRgb>
#include <QStringList>

namespace quiltora::testing {

// The tiles' paths in strip order.
inline QStringList tilePaths(const ui::TfrmMerger& w) {
    QStringList paths;
    for (collection::Tile* t : w.tiles()) {
        paths << t->Hint;
    }
    return paths;
}

// The colour in the middle of the preview pane.
inline QRgb previewCentre(const ui::TfrmMerger& w) {
    return w.img1->picture().pixel(255, 143);
}

} // namespace quiltora::testing
