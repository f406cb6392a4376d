// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/tile_history.h"

#include <utility>

namespace quiltora::ui {

// A depth of 0 becomes 1, so the trimming in record() never drops the step just added.
TileHistory::TileHistory(std::size_t depth) : m_depth(depth == 0 ? 1 : depth) {}

void TileHistory::record(QString name, StripState before, StripState after) {
    if (before.paths == after.paths) {
        return;
    }
    // The undone tail goes before the new step is added: with 5 steps and m_done 3, steps 3 and 4
    // are erased, the new one takes index 3 and m_done becomes 4.
    m_steps.erase(m_steps.begin() + static_cast<std::ptrdiff_t>(m_done), m_steps.end());
    m_steps.push_back({std::move(name), std::move(before), std::move(after)});
    while (m_steps.size() > m_depth) {
        m_steps.pop_front();
    }
    m_done = m_steps.size();
}

const TileHistory::Step* TileHistory::toUndo() const {
    return canUndo() ? &m_steps[m_done - 1] : nullptr;
}

void TileHistory::undone() {
    if (canUndo()) {
        --m_done;
    }
}

const TileHistory::Step* TileHistory::toRedo() const {
    return canRedo() ? &m_steps[m_done] : nullptr;
}

void TileHistory::redone() {
    if (canRedo()) {
        ++m_done;
    }
}

} // namespace quiltora::ui
