// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/merge_settings_store.h"
#include "settings/reg_file.h"
#include "support/fixtures.h"
#include "support/test_main.h"
#include "support/window_harness.h"
#include "support/window_probes.h"
#include "ui/long_run.h"
#include "ui/untMerge.h"

#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <fstream>

using namespace quiltora;
using namespace quiltora::testing;
using collection::Tile;
using ui::TfrmMerger;

namespace {

// How the user cancels.
enum class CancelBy { EscKey, CancelButton };
// The command whose merge is cancelled.
enum class Command { Intake, LayoutChange, SaveOverFile, SaveNewFile, Delete, Swap, Undo };

} // namespace

Q_DECLARE_METATYPE(CancelBy)
Q_DECLARE_METATYPE(Command)

// Merges off the window's thread: cancelling them, what the window does
// while one runs, its progress.
class TestLongMerge : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_a, m_b, m_c; // red, blue, green
    WindowHarness m_h;

    std::filesystem::path root() const { return m_dir.path().toStdString(); }
    QString file(const QString& name) const { return m_dir.path() + "/" + name; }

    std::unique_ptr<TfrmMerger> makeWindow() {
        auto w = m_h.makeWindow();
        // Progress from the first moment, so that the tests can reach the
        // cancel button without waiting.
        w->longRun()->progressDelay = std::chrono::milliseconds(0);
        return w;
    }

    void add(TfrmMerger& w, const QStringList& files) {
        m_h.openAnswer = files;
        w.guarded([&] { w.btnAddPicClick(); });
    }

    // Runs `action` at the start of every cancellable run of `w` (a merge),
    // once the progress shows.
    static QMetaObject::Connection onMergeStart(TfrmMerger& w, const std::function<void()>& action) {
        return QObject::connect(w.longRun(), &ui::LongRun::started, &w, [&w, action] {
            if (!w.longRun()->cancelButton()->isEnabled()) {
                return; // the readability check or a thumbnail run
            }
            QTRY_VERIFY(w.longRun()->progressBar()->isVisible());
            action();
        });
    }

private Q_SLOTS:
    void initTestCase() {
        m_a = QString::fromStdString(writePicture(root() / "a.png", {Kind::Png, 100, 100, kRed}).string());
        m_b = QString::fromStdString(writePicture(root() / "b.jpg", {Kind::Jpeg, 200, 100, kBlue}).string());
        m_c = QString::fromStdString(writePicture(root() / "c.bmp", {Kind::Bmp, 60, 60, kGreen}).string());
    }

    void init() {
        m_h.settingsFile = root() / "config" / "Tilemoor.reg";
        m_h.errors.clear();
        m_h.openDialogs = 0;
        m_h.saveAnswer.clear();
    }

    // A cancelled command is one that did not happen: the tiles, the list,
    // the radio buttons, the output type, the in-memory copy and the preview
    // are as they were before it, no box shows, nothing enters the history,
    // and a cancelled Save leaves no file and an existing file untouched.
    void cancelledCommandDidNotHappen_data() {
        QTest::addColumn<CancelBy>("by");
        QTest::addColumn<Command>("command");
        const std::pair<const char*, Command> commands[] = {{"intake", Command::Intake},
                                                            {"layout change", Command::LayoutChange},
                                                            {"save over a file", Command::SaveOverFile},
                                                            {"save as a new file", Command::SaveNewFile},
                                                            {"delete", Command::Delete},
                                                            {"swap", Command::Swap},
                                                            {"undo", Command::Undo}};
        for (const auto& [name, command] : commands) {
            QTest::addRow("Esc, %s", name) << CancelBy::EscKey << command;
            QTest::addRow("cancel button, %s", name) << CancelBy::CancelButton << command;
        }
    }
    void cancelledCommandDidNotHappen() {
        QFETCH(CancelBy, by);
        QFETCH(Command, command);
        auto w = makeWindow();
        add(*w, {m_a, m_b});
        if (command == Command::Delete || command == Command::Swap || command == Command::Undo) {
            add(*w, {m_c});
        }
        if (command == Command::Delete) {
            w->PicClick(w->tiles().at(0));
        }
        QVERIFY(!w->MergedCopy->empty());
        const QImage previewBefore = w->img1->picture();
        const merge::MergedCopy copyBefore = *w->MergedCopy;
        const QStringList tilesBefore = tilePaths(*w);
        const std::size_t stepsBefore = w->history().size();
        // A PNG name: a save that happened would change the output type.
        const QString target = file(command == Command::SaveOverFile ? "old.png" : "new.png");
        QFile::remove(target);
        if (command == Command::SaveOverFile) {
            std::ofstream(target.toStdString()) << "old bytes";
        }
        int cancels = 0;
        const auto cancelling = onMergeStart(*w, [&] {
            ++cancels;
            if (by == CancelBy::EscKey) {
                QTest::keyClick(w->focusWidget() ? w->focusWidget() : w.get(), Qt::Key_Escape);
            } else {
                QTest::mouseClick(w->longRun()->cancelButton(), Qt::LeftButton);
            }
        });
        QSignalSpy merges(w.get(), &TfrmMerger::merged);
        switch (command) {
        case Command::Intake:
            add(*w, {m_c});
            break;
        case Command::LayoutChange:
            w->rbZong->click();
            break;
        case Command::SaveOverFile:
        case Command::SaveNewFile:
            m_h.saveAnswer = target;
            w->guarded([&] { w->btnSaveClick(); });
            break;
        case Command::Delete:
            w->guarded([&] { w->btnDelPicClick(); });
            break;
        case Command::Swap:
            w->guarded([&] { w->img1DragDrop(w->tiles().at(2), w->tiles().at(0)); });
            break;
        case Command::Undo:
            w->guarded([&] { w->actUndoExecute(); });
            break;
        }
        QCOMPARE(cancels, 1);
        QVERIFY2(m_h.errors.isEmpty(), qPrintable(m_h.errors.join('\n')));
        QCOMPARE(merges.count(), 0);
        QVERIFY(!w->mergeRunning());
        QVERIFY(!w->longRun()->progressBar()->isVisible());
        QCOMPARE(w->img1->picture(), previewBefore);
        QCOMPARE(*w->MergedCopy, copyBefore);
        QCOMPARE(tilePaths(*w), tilesBefore);
        QCOMPARE(*w->PictureList, tilesBefore);
        QCOMPARE(w->stat1->panelText(0), QString("图片数：%1").arg(tilesBefore.size()));
        QCOMPARE(w->history().size(), stepsBefore);
        QVERIFY(w->history().canUndo() && !w->history().canRedo());
        QVERIFY(w->rbHeng->isChecked() && !w->rbZong->isChecked());
        QCOMPARE(w->OutputMimeType, std::string("image/jpeg"));
        // The tiles that came back show their pictures.
        const QColor colours[] = {kRed, kBlue, kGreen};
        for (qsizetype k = 0; k < w->tiles().size(); ++k) {
            QVERIFY(closeTo(w->tiles().at(k)->picture().pixel(55, 55), colours[k], 16));
        }
        if (command == Command::SaveOverFile || command == Command::SaveNewFile) {
            QCOMPARE(QFileInfo::exists(target), command == Command::SaveOverFile);
            if (command == Command::SaveOverFile) {
                QCOMPARE(fileBytes(target.toStdString()), std::string("old bytes"));
            }
            QCOMPARE(QDir(m_dir.path()).entryList({".*.png*"}, QDir::Files | QDir::Hidden), QStringList());
        }
        // The window goes on as before: the next merge completes.
        QObject::disconnect(cancelling);
        w->rbZong->click();
        QVERIFY(w->rbZong->isChecked());
        QVERIFY(*w->MergedCopy != copyBefore);
        QCOMPARE(cancels, 1);
    }

    // While a merge runs no command of the window starts: clicks, keys,
    // drops and the handlers' own entry are all refused; the merge then
    // completes as if nothing had happened.
    void noCommandRunsWhileAMergeRuns() {
        auto w = makeWindow();
        add(*w, {m_a});
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(m_b)});
        int tries = 0;
        bool handlerRan = false;
        onMergeStart(*w, [&] {
            ++tries;
            QVERIFY(w->mergeRunning());
            QTest::mouseClick(w->btnAddPic, Qt::LeftButton);
            QTest::keyClick(w->btnAddPic, Qt::Key_O, Qt::ControlModifier);
            QTest::mouseClick(w->rbHeng, Qt::LeftButton);
            const QPoint at(288, 200);
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(w.get(), &enter);
            QVERIFY(!enter.isAccepted());
            QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(w.get(), &drop);
            w->guarded([&] { handlerRan = true; });
        });
        w->rbZong->click();
        QCOMPARE(tries, 1);
        QCOMPARE(m_h.openDialogs, 1); // the intake's only
        QVERIFY(!handlerRan);
        QVERIFY(w->rbZong->isChecked());
        QCOMPARE(tilePaths(*w), QStringList{m_a});
        QCOMPARE(readPicture(*w->MergedCopy).size(), QSize(100, 100));
        QVERIFY(m_h.errors.isEmpty());
        // And afterwards commands run again.
        w->guarded([&] { handlerRan = true; });
        QVERIFY(handlerRan);
    }

    // The selection's timer running out during a merge waits for it: its
    // own merge follows once the first has ended, never inside it.
    void selectionTimerWaitsForTheMerge() {
        auto w = makeWindow();
        add(*w, {m_a, m_b});
        w->PicClick(w->tiles().at(0));
        QVERIFY(w->btnDelPic->isVisible());
        QSignalSpy merges(w.get(), &TfrmMerger::merged);
        bool deferred = false;
        onMergeStart(*w, [&] {
            if (merges.count() > 0) {
                return; // the timer's own merge
            }
            w->tmr1->start(1);
            QTRY_VERIFY(!w->tmr1->isActive());
            // Run out, but its handler has not run: the buttons still show.
            deferred = w->btnDelPic->isVisible() && w->btnclear->isVisible();
        });
        w->rbZong->click();
        QVERIFY(deferred);
        QCOMPARE(merges.count(), 1);
        QTRY_VERIFY(!w->btnDelPic->isVisible());
        QVERIFY(!w->btnclear->isVisible());
        QTRY_COMPARE(merges.count(), 2);
        QVERIFY(m_h.errors.isEmpty());
    }

    // The progress shows in the status bar's free panel, over the motto,
    // and goes when the merge ends; the count panel stays as it is.
    void progressCoversTheFreePanelOnly() {
        auto w = makeWindow();
        QRect progress;
        bool cancellable = false;
        onMergeStart(*w, [&] {
            const QWidget* panel = w->longRun()->progressBar()->parentWidget();
            progress = QRect(panel->mapTo(w.get(), QPoint(0, 0)), panel->size());
            cancellable = w->longRun()->cancelButton()->isEnabled();
        });
        add(*w, {m_a, m_b});
        const QWidget* motto = w->stat1->panel(2);
        QCOMPARE(progress, QRect(motto->mapTo(w.get(), QPoint(0, 0)), motto->size()));
        QVERIFY(cancellable);
        QVERIFY(!w->longRun()->progressBar()->isVisible());
        QCOMPARE(w->stat1->panelText(0), QString("图片数：2"));
        QVERIFY(w->stat1->panel(2)->isVisible());
    }

    // Closing the window while a merge runs cancels it; the window closes
    // once the merge has ended, and the settings are written then.
    void closingWhileAMergeRunsCancelsItFirst() {
        auto w = makeWindow();
        add(*w, {m_a});
        onMergeStart(*w, [&] {
            QVERIFY(!w->close());
            QVERIFY(w->isVisible());
        });
        const merge::MergedCopy copyBefore = *w->MergedCopy;
        w->rbZong->click();
        QVERIFY(w->isVisible());
        // Cancelled: the layout change did not happen.
        QCOMPARE(*w->MergedCopy, copyBefore);
        QVERIFY(w->rbHeng->isChecked());
        QTRY_VERIFY(!w->isVisible());
        QVERIFY(!w->PictureList.has_value());
        QVERIFY(std::filesystem::exists(root() / "config" / "Tilemoor.reg"));
        QVERIFY(m_h.errors.isEmpty());
    }

    // A close during the readability check of an intake, which cannot be
    // cancelled, still cancels the merge that follows it.
    void closingDuringTheCheckCancelsTheMergeAfterIt() {
        auto w = makeWindow();
        int runs = 0;
        bool mergeCancellable = false;
        QObject::connect(w->longRun(), &ui::LongRun::started, w.get(), [&] {
            ++runs;
            if (runs == 1) {
                QVERIFY(!w->longRun()->cancelButton()->isEnabled());
                QVERIFY(!w->close());
            } else if (runs == 2) {
                mergeCancellable = w->longRun()->cancelButton()->isEnabled();
            }
        });
        add(*w, {m_a, m_b});
        QVERIFY(runs >= 2);
        QVERIFY(!mergeCancellable);
        QVERIFY(!w->MergedCopy.has_value() || w->MergedCopy->empty());
        QTRY_VERIFY(!w->isVisible());
        QVERIFY(m_h.errors.isEmpty());
    }
};

QUILTORA_TEST_WIDGETS_MAIN(TestLongMerge)
#include "test_long_merge.moc"
