// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QWheelEvent>

namespace quiltora::ui {
namespace {

// The platform's style with the spin edit's own auto-repeat timing; the spin
// box reads both hints whenever its style changes.
class SpinRepeatStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        switch (hint) {
        case SH_SpinBox_ClickAutoRepeatThreshold:
            return TSpinEdit::kRepeatDelay;
        case SH_SpinBox_ClickAutoRepeatRate:
            return TSpinEdit::kRepeatInterval;
        default:
            return QProxyStyle::styleHint(hint, option, widget, returnData);
        }
    }
};

} // namespace

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
    // A child of the box; a widget never owns its style, so the box lets go
    // of it before its children go (see the destructor).
    auto* style = new SpinRepeatStyle;
    style->setParent(this);
    setStyle(style);
    // Read-only text still lets the box step; only the editor refuses input.
    lineEdit()->setReadOnly(true);
    lineEdit()->setContextMenuPolicy(Qt::NoContextMenu);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    setKeyboardTracking(false);
}

TSpinEdit::~TSpinEdit() {
    setStyle(nullptr);
}

void TSpinEdit::wheelEvent(QWheelEvent* event) {
    // Values change by the arrows and the keys only; the wheel goes on to
    // the parent as if the box were not there.
    event->ignore();
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        QSpinBox::keyPressEvent(event);
        return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
        QSpinBox::keyPressEvent(event);
        return;
    default:
        break;
    }
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll)) {
        QSpinBox::keyPressEvent(event);
        return;
    }
    const bool typing = !event->text().isEmpty() || event->key() == Qt::Key_Backspace ||
                        event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                        event->key() == Qt::Key_Delete;
    if (typing) {
        QApplication::beep();
    }
    event->accept();
}

TShape::TShape(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::setPicture(QImage picture) {
    m_picture = std::move(picture);
    update();
    Q_EMIT pictureChanged();
}

void TImage::clearPicture() {
    m_picture = QImage();
    update();
    Q_EMIT pictureChanged();
}

void TImage::paintEvent(QPaintEvent*) {
    if (m_picture.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.drawImage(rect(), m_picture);
}

void TImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_dragged = false;
        m_pressPos = event->position().toPoint();
    }
}

void TImage::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed || m_dragged || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    if ((event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        m_dragged = true;
        Q_EMIT dragStarted();
    }
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // A release without a press here (a press elsewhere) still clicks, as it
    // did; after a drag it does not.
    const bool dragged = m_dragged;
    m_pressed = false;
    m_dragged = false;
    if (!dragged && rect().contains(event->position().toPoint())) {
        Q_EMIT clicked();
    }
}

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(2);
    const int widths[3] = {100, 140, 50};
    for (int i = 0; i < 3; ++i) {
        m_panels[i] = new QLabel(this);
        m_panels[i]->setAlignment(Qt::AlignCenter);
        m_panels[i]->setFrameShape(QFrame::Panel);
        m_panels[i]->setFrameShadow(QFrame::Sunken);
        if (i < 2) {
            m_panels[i]->setFixedWidth(widths[i]);
            layout->addWidget(m_panels[i]);
        } else {
            m_panels[i]->setMinimumWidth(widths[i]);
            layout->addWidget(m_panels[i], 1);
        }
    }
}

QString TStatusBar::panelText(int index) const {
    return m_panels[index]->text();
}

void TStatusBar::setPanelText(int index, const QString& text) {
    QLabel* panel = m_panels[index];
    panel->setText(text);
    // A panel of fixed width widens for a text that would not fit (a
    // translation, a larger font), and never narrows again: the panels
    // right of it stay where they are as its texts change.
    if (panel->minimumWidth() == panel->maximumWidth() && panel->sizeHint().width() > panel->width()) {
        panel->setFixedWidth(panel->sizeHint().width());
    }
}

} // namespace quiltora::ui
