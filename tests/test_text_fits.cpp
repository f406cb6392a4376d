// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fixtures.h"
#include "support/test_main.h"
#include "support/window_harness.h"
#include "ui/translations.h"
#include "ui/untMerge.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

using namespace quiltora;
using namespace quiltora::testing;
using ui::TfrmMerger;

namespace {

// Every label and button of the window that shows text and is too small for
// it, as "name: text (needs W x H, has W x H)". The screen's scale
// (QT_SCALE_FACTOR, one CTest run each) changes how the fonts are hinted
// and rounded.
QStringList clippedTexts(const TfrmMerger& w) {
    QStringList clipped;
    const auto check = [&](const QWidget* control, const QString& text) {
        if (!control->isVisibleTo(&w) || text.isEmpty()) {
            return;
        }
        // Across: all the control's size hint asks for (its text, frame,
        // indicator, icon and margins). Up and down: the ink of the text
        // inside the control's contents.
        const int needsWidth = control->sizeHint().width();
        const int needsHeight = control->fontMetrics().tightBoundingRect(text).height();
        const QSize has(control->width(), control->contentsRect().height());
        if (needsWidth > has.width() || needsHeight > has.height()) {
            clipped << QString("%1: %2 (needs %3 x %4, has %5 x %6)")
                           .arg(control->objectName(), text)
                           .arg(needsWidth)
                           .arg(needsHeight)
                           .arg(has.width())
                           .arg(has.height());
        }
    };
    for (const QLabel* label : w.findChildren<QLabel*>()) {
        check(label, label->text());
    }
    for (const QAbstractButton* button : w.findChildren<QAbstractButton*>()) {
        check(button, button->text());
    }
    return clipped;
}

} // namespace

// The English window at the screen's scale: no text is cut off, neither at
// start nor once pictures are in.
class TestTextFits : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    WindowHarness m_h;

    std::filesystem::path root() const { return m_dir.path().toStdString(); }

private Q_SLOTS:
    void initTestCase() { m_h.settingsFile = root() / "config" / "Tilemoor.reg"; }

    void englishTextsFit_data() {
        QTest::addColumn<int>("pictures");
        QTest::newRow("at start") << 0;
        QTest::newRow("with pictures") << 12;
    }
    void englishTextsFit() {
        QFETCH(int, pictures);
        const ui::Translations english{QLocale("en_US")};
        QCOMPARE(english.language(), ui::Language::English);
        auto w = m_h.makeWindow();
        if (pictures > 0) {
            const QString a = toQString(writePicture(root() / "a.png", {Kind::Png, 40, 30, kRed}));
            m_h.openAnswer = QStringList(qsizetype(pictures), a);
            w->guarded([&] { w->btnAddPicClick(); });
            QCOMPARE(w->tiles().size(), pictures);
            QVERIFY(w->stat1->panelText(0).contains(QString::number(pictures)));
        } else {
            QVERIFY(w->stat1->panelText(0).startsWith("Version: "));
        }
        QVERIFY2(m_h.errors.isEmpty(), qPrintable(m_h.errors.join('\n')));
        const QStringList clipped = clippedTexts(*w);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join('\n')));
    }
};

QUILTORA_TEST_WIDGETS_MAIN(TestTextFits)
#include "test_text_fits.moc"
