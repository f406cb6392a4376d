// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialog_popups.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>

namespace quiltora::ui {
namespace {

// Watches the popups of one dialog; a child of the dialog.
class CompletionGuard : public QObject {
public:
    explicit CompletionGuard(QFileDialog& dialog) : QObject(&dialog), m_dialog(&dialog) {}

    // Closes every popup and watches those not yet watched. The dialog makes
    // its completer only when it first shows its own widgets, so this runs
    // again at every finish.
    void closePopups() {
        for (QCompleter* completer : m_dialog->findChildren<QCompleter*>()) {
            QAbstractItemView* popup = completer->popup();
            if (popup == nullptr) {
                continue;
            }
            if (!m_watched.contains(popup)) {
                popup->installEventFilter(this);
                m_watched.append(popup);
            }
            popup->hide();
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !m_dialog->isVisible()) {
            // Hidden once the show is complete: hiding inside it would be undone.
            QPointer<QWidget> popup = qobject_cast<QWidget*>(watched);
            QTimer::singleShot(0, this, [popup] {
                if (popup) {
                    popup->hide();
                }
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QFileDialog* m_dialog;
    QList<QPointer<QWidget>> m_watched;
};

} // namespace

void closeCompletionWithDialog(QFileDialog& dialog) {
    auto* guard = new CompletionGuard(dialog);
    QObject::connect(&dialog, &QDialog::finished, guard, [guard] { guard->closePopups(); });
}

} // namespace quiltora::ui
