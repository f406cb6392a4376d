// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QTimer;

namespace quiltora::ui {

class TStatusBar;

// A short notice in a panel of the status bar ("已清空 8 张图片 · Ctrl+Z
// 撤销"): shown for a few seconds, then the panel's own text comes back.
class StatusNotice {
public:
    static constexpr int kMilliseconds = 4000;

    // Shows in panel `panel` of `bar`; the timer is a child of the bar.
    StatusNotice(TStatusBar* bar, int panel);

    void show(const QString& text);
    // The panel's own text again, now.
    void end();
    bool showing() const { return m_showing; }
    QTimer* timer() const { return m_timer; }

private:
    TStatusBar* m_bar;
    int m_panel;
    QTimer* m_timer;
    QString m_own;
    bool m_showing = false;
};

} // namespace quiltora::ui
