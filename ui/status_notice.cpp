#include "ui/status_notice.h"

#include "ui/controls.h"

#include <QTimer>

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
    m_bar->setPanelText(m_panel, text);
    // A new notice gets its own few seconds.
    m_timer->start();
}

void StatusNotice::end() {
    m_timer->stop();
    if (m_showing) {
        m_showing = false;
        m_bar->setPanelText(m_panel, m_own);
    }
}

} // namespace quiltora::ui
