// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/status_notice.h"

#include "ui/controls.h"

#include <QFontMetrics>
#include <QTimer>
#include <QWidget>

namespace quiltora::ui {

StatusNotice::StatusNotice(TStatusBar* bar, int panel)
    : m_bar(bar), m_panel(panel), m_timer(new QTimer(bar)) {
    m_timer->setObjectName("tmrNotice");
    m_timer->setSingleShot(true);
    m_timer->setInterval(kMilliseconds);
    QObject::connect(m_timer, &QTimer::timeout, bar, [this] { end(); });
}

void StatusNotice::show(const QString& text) {
    if (!m_showing) {
        m_own = m_bar->panelText(m_panel);
        m_showing = true;
    }
    // Cut in the middle rather than clipped at the panel's edge: the
    // command and its key stay readable; the whole text is the tooltip.
    const QWidget* panel = m_bar->panel(m_panel);
    const int room = panel->contentsRect().width() - 8;
    m_bar->setPanelText(m_panel, QFontMetrics(panel->font()).elidedText(text, Qt::ElideMiddle, room));
    m_bar->panel(m_panel)->setToolTip(text);
    // A new notice gets its own few seconds.
    m_timer->start();
}

void StatusNotice::end() {
    m_timer->stop();
    if (m_showing) {
        m_showing = false;
        m_bar->setPanelText(m_panel, m_own);
        m_bar->panel(m_panel)->setToolTip(QString());
    }
}

} // namespace quiltora::ui
