// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QLabel>
#include <QSpinBox>
#include <QWidget>

// The window's own kinds of control, beyond what Qt has as it is.
namespace quiltora::ui {

// A spin box whose text cannot be typed into: printable keys, Backspace and
// Enter are refused with a beep, paste and cut do nothing; only the arrows and
// the Up and Down keys step, never the mouse wheel. A held arrow repeats after
// kRepeatDelay, then every kRepeatInterval milliseconds. Every value set is
// clamped to the range, never rounded to the step.
class TSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    static constexpr int kRepeatDelay = 400;
    static constexpr int kRepeatInterval = 100;

    explicit TSpinEdit(QWidget* parent = nullptr);
    ~TSpinEdit() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

// A rectangle with a white fill and a one-pixel black outline.
class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An image control: holds a picture (or none) and shows it stretched over
// the control, which the preview keeps at the control's own size. A left
// press released without moving is a click; moved by the drag distance
// first, it starts a drag instead.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);

    bool hasPicture() const { return !m_picture.isNull(); }
    const QImage& picture() const { return m_picture; }
    void setPicture(QImage picture);
    void clearPicture();

Q_SIGNALS:
    void clicked();
    // The pointer moved the drag distance with the left button down.
    void dragStarted();
    // Whether the control holds a picture may have changed.
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage m_picture;
    QPoint m_pressPos;
    bool m_pressed = false;
    bool m_dragged = false;
};

// A status bar of three panels with centred text; the last one stretches.
class TStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent = nullptr);

    QString panelText(int index) const;
    void setPanelText(int index, const QString& text);
    // The control that shows panel `index`.
    QWidget* panel(int index) const { return m_panels[index]; }

private:
    QLabel* m_panels[3] = {};
};

} // namespace quiltora::ui
