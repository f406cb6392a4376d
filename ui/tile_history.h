// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <deque>

namespace quiltora::ui {

// What the strip holds at one moment: the tiles' paths in order and the
// thumbnails they show, so that going back needs no decode.
struct StripState {
    QStringList paths;
    QList<QImage> thumbnails; // by tile; a null image is drawn again
};

// The tile commands done and undone, several steps deep: each step is the
// strip before and after one command (an intake, a delete, the clear
// command, a swap) with the command's name for the notices. The settings and
// the selection are not part of it. Needs no window.
class TileHistory {
public:
    struct Step {
        QString name; // what was done, as the notices name it ("清空 8 张图片")
        StripState before;
        StripState after;
    };

    static constexpr std::size_t kDefaultDepth = 50;
    explicit TileHistory(std::size_t depth = kDefaultDepth);

    // Records a command that took the strip from `before` to `after`; the
    // steps undone before it can no longer be redone. A command that left the
    // paths as they were is no step and is not recorded. The oldest step goes
    // once `depth` are kept.
    void record(QString name, StripState before, StripState after);

    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < m_steps.size(); }
    // The step an undo would take back (its `before` is where the strip
    // goes), or null; nothing moves until undone() confirms it, so an undo
    // whose merge is cancelled leaves the history as it was.
    const Step* toUndo() const;
    void undone();
    // The step a redo would do again (its `after`), or null; confirmed by
    // redone().
    const Step* toRedo() const;
    void redone();

    std::size_t size() const { return m_steps.size(); }
    std::size_t depth() const { return m_depth; }

private:
    std::size_t m_depth;
    std::deque<Step> m_steps;
    std::size_t m_done = 0; // steps [0, m_done) are done, the rest undone
};

} // namespace quiltora::ui
