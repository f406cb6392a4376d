// SPDX-License-Identifier: GPL-3.0-or-later
#include "merge/layout.h"
#include "settings/merge_settings_store.h"
#include "settings/reg_file.h"
#include "support/fixtures.h"
#include "support/test_main.h"
#include "support/window_harness.h"
#include "ui/translations.h"
#include "ui/untMerge.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QXmlStreamReader>

#include <cstring>
#include <set>

using namespace quiltora;
using namespace quiltora::testing;
using collection::Tile;
using ui::Language;
using ui::TfrmMerger;

namespace {

// The texts of the window a user sees, in one list.
QStringList visibleTexts(TfrmMerger& w) {
    // The order is a contract with the two lists below, which are compared with this one entry by
    // entry: a text added here needs its place in both. Panel 0 is left out because it changes
    // with the pictures; the test checks it separately.
    return {w.btnAddPic->text(),
            w.btnSave->text(),
            w.rbHeng->text(),
            w.rbZong->text(),
            w.lbl1->text(),
            w.lbl2->text(),
            w.stat1->panelText(1),
            w.stat1->panelText(2),
            w.muClear->text(),
            w.actPrint->toolTip(),
            w.img1->toolTip(),
            w.btnDelPic->toolTip(),
            w.btnclear->toolTip(),
            w.dlgOpen1()->nameFilters().front(),
            w.dlgSave1()->nameFilters().front(),
            w.btnAddPic->accessibleName(),
            w.img1->accessibleName()};
}

// The texts as they stand with no translation installed. Entry n belongs to entry n of
// visibleTexts.
const QStringList kChineseTexts = {
    "添加图片",
    "保存拼图",
    "横向拼接",
    "纵向拼接",
    "图片间隔：",
    "图片质量：",
    "程序制作：Kestrova",
    "不积跬步，无以至千里。",
    "清除图片列表",
    "打印图片",
    "单击图片开始打印",
    "删除图片",
    "清空列表",
    "所有图片 (*.jpg;*.jpeg;*.png;*.bmp;*.webp;*.gif;*.tif;*.tiff;*.heic;*.heif;*.avif) (*.jpg *.jpeg *.png "
    "*.bmp *.webp *.gif *.tif *.tiff *.heic *.heif *.avif)",
    "Jpeg图片(*.jpg) (*.jpg)",
    "添加图片",
    "预览"};
// The same order as the Chinese list. A filter entry ends with its patterns in brackets, separated
// by spaces, which is the part Qt reads.
const QStringList kEnglishTexts = {
    "Add files",
    "Save",
    "Row",
    "Column",
    "Gap:",
    "Quality:",
    "Made by Kestrova",
    "Every journey begins with one step.",
    "Clear the picture list",
    "Print the picture",
    "Click the picture to print it",
    "Delete picture",
    "Clear the list",
    "All pictures (*.jpg;*.jpeg;*.png;*.bmp;*.webp;*.gif;*.tif;*.tiff;*.heic;*.heif;*.avif) (*.jpg *.jpeg "
    "*.png *.bmp *.webp *.gif *.tif *.tiff *.heic *.heif *.avif)",
    "JPEG picture (*.jpg) (*.jpg)",
    "Add files",
    "Preview"};

// The %1, %2, ... a text holds.
std::set<QString> placeholders(const QString& text) {
    // A set, because a translation may put the placeholders in another order or repeat one; what
    // counts is that both texts use the same ones. "%1（%2）" and "%2: %1" both give {%1, %2}.
    std::set<QString> found;
    // Stopping one short keeps text[i + 1] in range, so a trailing '%' is ignored and an empty
    // text gives an empty set. One digit is taken, so "%10" would count as "%1".
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '%' && text[i + 1].isDigit()) {
            found.insert(text.mid(i, 2));
        }
    }
    return found;
}

struct TsMessage {
    // `type` is the attribute of the translation element; it is empty for a finished entry.
    QString context, source, translation, type;
};

// A flat reading of the file: the elements arrive in document order, and each fills the message
// begun last. A file that can't be opened gives an empty list, which the caller catches by asking
// for more than 50 messages.
std::vector<TsMessage> readTs(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    std::vector<TsMessage> messages;
    QXmlStreamReader xml(&file);
    QString context;
    // atEnd() is also true after a parse error, so a malformed file ends the loop early and gives
    // the messages read so far.
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        if (xml.name() == u"name") {
            // The name comes before the messages of its context, so it is kept here and copied
            // into each message until the next name replaces it.
            context = xml.readElementText();
        } else if (xml.name() == u"message") {
            messages.push_back({context, {}, {}, {}});
        } else if (xml.name() == u"source" && !messages.empty()) {
            // The test for an empty list protects back() when such an element comes before the
            // first message.
            messages.back().source = xml.readElementText();
        } else if (xml.name() == u"translation" && !messages.empty()) {
            // The attributes have to be read first: readElementText() moves the reader on to the
            // end tag, where they are gone.
            messages.back().type = xml.attributes().value("type").toString();
            messages.back().translation = xml.readElementText();
        }
    }
    return messages;
}

} // namespace

class TestLanguage : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Shared by all tests and replaced as a whole in init.
    WindowHarness m_h;
    QString m_a, m_b, m_c;

    std::filesystem::path root() const { return m_dir.path().toStdString(); }

    std::unique_ptr<TfrmMerger> makeWindow() { return m_h.makeWindow(); }

    // Runs the add command under the window's own guard, as the tests of error messages need: they
    // look for the failure in m_h.errors afterwards.
    void add(TfrmMerger& w, const QStringList& files) {
        m_h.openAnswer = files;
        w.guarded([&] { w.btnAddPicClick(); });
    }

private Q_SLOTS:
    void initTestCase() {
        // Two folders, so that the tests of the last folder can tell where a dialog opened.
        std::filesystem::create_directories(root() / "one");
        std::filesystem::create_directories(root() / "two");
        m_a = QString::fromStdString(
            writePicture(root() / "one" / "a.png", {Kind::Png, 100, 100, kRed}).string());
        m_b = QString::fromStdString(
            writePicture(root() / "one" / "b.jpg", {Kind::Jpeg, 100, 50, kBlue}).string());
        m_c = QString::fromStdString(
            writePicture(root() / "two" / "c.bmp", {Kind::Bmp, 30, 60, kGreen}).string());
    }

    void init() {
        // A new harness drops the answers, errors and opened folders of the test before.
        m_h = WindowHarness{};
        m_h.settingsFile = root() / "config" / "Tilemoor.reg";
        // Settings saved by an earlier window would set the last folder and the options of the
        // next one. Removing the folder gives each test and data row a first start.
        std::filesystem::remove_all(root() / "config");
    }

    void languageForPreferredLanguages_data() {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<bool>("english");
        // Without any usable preference the language is Chinese, the one the texts are written in;
        // "C" and "POSIX" count as no preference.
        QTest::newRow("none") << QStringList{} << false;
        QTest::newRow("C") << QStringList{"C"} << false;
        QTest::newRow("POSIX") << QStringList{"POSIX"} << false;
        QTest::newRow("zh-CN") << QStringList{"zh-CN", "zh"} << false;
        // Underscores, script parts and an encoding at the end must not hide the "zh" at the
        // front.
        QTest::newRow("zh_TW.UTF-8") << QStringList{"zh_TW.UTF-8"} << false;
        QTest::newRow("zh-Hans-CN") << QStringList{"zh-Hans-CN"} << false;
        // The first language decides. The row "English before Chinese" below has the same two the
        // other way round and gives English.
        QTest::newRow("Chinese before English") << QStringList{"zh", "en"} << false;
        QTest::newRow("en-US") << QStringList{"en-US", "en"} << true;
        QTest::newRow("en-GB") << QStringList{"en-GB"} << true;
        // A language that is neither of the two gets English, not the Chinese of the source texts.
        QTest::newRow("de, no German here") << QStringList{"de-DE", "de"} << true;
        QTest::newRow("English before Chinese") << QStringList{"en", "zh-CN"} << true;
        QTest::newRow("ja") << QStringList{"ja-JP"} << true;
    }
    void languageForPreferredLanguages() {
        QFETCH(QStringList, languages);
        QFETCH(bool, english);
        QCOMPARE(ui::languageFor(languages) == Language::English, english);
    }

    void windowSpeaksTheLanguageOfTheLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("english");
        QTest::newRow("en_US") << "en_US" << true;
        QTest::newRow("en_GB") << "en_GB" << true;
        QTest::newRow("de_DE") << "de_DE" << true;
        QTest::newRow("zh_CN") << "zh_CN" << false;
        QTest::newRow("zh_TW") << "zh_TW" << false;
        QTest::newRow("C") << "C" << false;
    }
    void windowSpeaksTheLanguageOfTheLocale() {
        QFETCH(QString, locale);
        QFETCH(bool, english);
        // Made before the window, so that it is built with the translation in place, and kept to
        // the end of the test, because its destructor takes the translation out again.
        const ui::Translations translations{QLocale(locale)};
        QCOMPARE(translations.language() == Language::English, english);
        auto w = makeWindow();
        QCOMPARE(visibleTexts(*w), english ? kEnglishTexts : kChineseTexts);
        // Panel 0 shows the version while the strip is empty and changes to the number of pictures
        // once some are added, as checked below.
        QCOMPARE(w->stat1->panelText(0),
                 QString(english ? "Version: " QUILTORA_VERSION_TEXT : "版本：" QUILTORA_VERSION_TEXT));
        // The caption is the program's name and version in both.
        QCOMPARE(w->windowTitle(), QString("Quiltora-" QUILTORA_VERSION_TEXT));
        add(*w, {m_a, m_b});
        QCOMPARE(w->stat1->panelText(0), QString(english ? "Pictures: 2" : "图片数：2"));
        // Qt's own dialogs and buttons speak the same language.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                 QString(english ? "Cancel" : "取消"));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Open"), QString(english ? "Open" : "打开"));
        // The save dialog's question before it replaces a file, too.
        const char* replace = "%1 already exists.\nDo you want to replace it?";
        // translate() returns the source text when it finds no translation, so equality is right
        // for English and a failure for Chinese.
        QCOMPARE(QCoreApplication::translate("QFileDialog", replace) == QLatin1String(replace), english);
        QVERIFY(m_h.errors.isEmpty());
    }

    void translationsAreUninstalledWithTheirOwner() {
        {
            const ui::Translations english{QLocale("en_US")};
            QCOMPARE(QCoreApplication::translate("quiltora", merge::kLimitMessage),
                     QString("The picture size exceeds the maximum limit!"));
        }
        QCOMPARE(QCoreApplication::translate("quiltora", merge::kLimitMessage),
                 QString("图片大小超出最大限制！"));
    }

    void ownErrorsAreTranslatedSystemTextsStay_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("format");
        QTest::newRow("English") << "en_US"
                                 << "These files cannot be read as pictures and were not added:"
                                 << "Cannot read the picture %1 (%2)";
        QTest::newRow("Chinese") << "zh_CN"
                                 << "以下文件无法作为图片读取，未添加："
                                 << "无法读取图片：%1（%2）";
    }
    void ownErrorsAreTranslatedSystemTextsStay() {
        QFETCH(QString, locale);
        QFETCH(QString, heading);
        QFETCH(QString, format);
        const ui::Translations translations{QLocale(locale)};
        auto w = makeWindow();
        // No test creates this file, so opening it fails with ENOENT.
        const QString gone = m_dir.path() + "/gone.png";
        add(*w, {m_a, gone});
        // One message for the whole intake, naming just the file that failed.
        QCOMPARE(m_h.errors.size(), 1);
        // The reason is the system's own text, as the system gives it.
        const QString refused = format.arg(gone, QString::fromLocal8Bit(std::strerror(ENOENT)));
        QCOMPARE(m_h.errors.front(), heading + "\n" + refused);
        // A merge's own error, the limit, in the same language.
        m_h.errors.clear();
        // The gap adds to the width of the row: 65500 + 100 is 65600 before the first picture's
        // own width, which is over the limit.
        w->seJianGe->setValue(100);
        const QString wide =
            QString::fromStdString(writePicture(root() / "wide.png", {Kind::Png, 65500, 1, kRed}).string());
        add(*w, {wide});
        QCOMPARE(m_h.errors.size(), 1);
        QCOMPARE(m_h.errors.front(),
                 ui::errorBoxText(QCoreApplication::translate("quiltora", merge::kLimitMessage)));
        // The comparison above builds its expected text with the same translate() call, so it
        // would pass with no translation at all. This line ties the text to the language of the
        // row.
        QCOMPARE(m_h.errors.front().startsWith("图片"), locale.startsWith("zh"));
    }

    void translationsAreFoundBesideTheExecutable() {
        const QStringList folders = ui::translationFolders();
        // Relative to the executable and then cleaned of "..": a program in /x/bin looks first in
        // /x/share/quiltora/translations.
        QCOMPARE(folders.front(),
                 QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/quiltora/translations"));
        const ui::Translations english{QLocale("en_US")};
        // English needs the program's file alone, as Qt's own texts are English already.
        QCOMPARE(english.loadedFiles().size(), 1);
        QCOMPARE(QFileInfo(english.loadedFiles().front()).absoluteFilePath(),
                 QFileInfo(folders.front() + "/quiltora_en.qm").absoluteFilePath());
        const ui::Translations chinese{QLocale("zh_CN")};
        // Chinese is the reverse: the program's texts need no file, Qt's do. The folder is left
        // open here and just the name is checked.
        QCOMPARE(chinese.loadedFiles().size(), 1);
        QVERIFY(chinese.loadedFiles().front().endsWith("qtbase_zh_CN.qm"));
    }

    void everyTextHasAnEnglishTranslation() {
        const std::vector<TsMessage> messages = readTs(QUILTORA_SOURCE_DIR "/ui/translations/quiltora_en.ts");
        // An unreadable or cut file gives few messages or none, and the loop below would then pass
        // without checking anything.
        QVERIFY(messages.size() > 50);
        const ui::Translations english{QLocale("en_US")};
        for (const TsMessage& m : messages) {
            const QString where = m.context + ": " + m.source;
            // Any type at all fails, such as "unfinished", so each entry has to be completed.
            QVERIFY2(m.type.isEmpty(), qPrintable(where + " is " + m.type));
            QVERIFY2(!m.translation.isEmpty(), qPrintable(where));
            // A placeholder lost in translation would drop the file name or the reason from a
            // message, and an extra one would be shown as it stands.
            QVERIFY2(placeholders(m.source) == placeholders(m.translation), qPrintable(where));
            // The built file holds what the source file says.
            QCOMPARE(
                QCoreApplication::translate(m.context.toUtf8().constData(), m.source.toUtf8().constData()),
                m.translation);
        }
    }

    void everyControlHasAnAccessibleNameAndDescription() {
        auto w = makeWindow();
        int checked = 0;
        for (QWidget* control : w->findChildren<QWidget*>()) {
            // Qt's own parts of a control (a spin box's editor, a scroll
            // area's viewport) are named "qt_..." and speak for themselves;
            // the status bar's panels are labels read by their text.
            if (control->objectName().isEmpty() || control->objectName().startsWith("qt_") ||
                qobject_cast<QFileDialog*>(control->window()) != nullptr || control->window() != w.get()) {
                continue;
            }
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
            // Assistive programs read this interface, so the test asks it rather than the widget's
            // properties. A label that is named by its text passes as well.
            QVERIFY2(face != nullptr, qPrintable(control->objectName()));
            QVERIFY2(!face->text(QAccessible::Name).isEmpty(), qPrintable(control->objectName()));
            QVERIFY2(!face->text(QAccessible::Description).isEmpty(), qPrintable(control->objectName()));
            ++checked;
        }
        // 4 shapes, 2 labels, 2 radio buttons, 2 buttons, 2 spin edits, the
        // preview pane, its picture and print button, the strip, its panel
        // and its two buttons, the status bar.
        QVERIFY2(checked >= 20, qPrintable(QString::number(checked)));
        // Chinese, because this test installs no translation.
        QCOMPARE(QAccessible::queryAccessibleInterface(w->img1)->text(QAccessible::Name), QString("预览"));
        // The buddy links the label to its spin box, which is where the box can get its name from.
        QCOMPARE(w->lbl1->buddy(), w->seJianGe);
        QCOMPARE(w->lbl2->buddy(), w->seZhiLiang);
    }

    void tilesAreNamedByTheirFiles() {
        auto w = makeWindow();
        add(*w, {m_a, m_b, m_c});
        // Asks the tiles anew at each call, so the same lambda serves before and after the swap.
        const auto names = [&] {
            QStringList list;
            for (Tile* t : w->tiles()) {
                list << QAccessible::queryAccessibleInterface(t)->text(QAccessible::Name);
            }
            return list;
        };
        QCOMPARE(names(), (QStringList{"a.png", "b.jpg", "c.bmp"}));
        // The text counts from 1, so the tile at index 1 is number 2 of 3; it ends with the full
        // path, while the name has just the file name.
        QCOMPARE(w->tiles().at(1)->accessibleDescription(), "第 2 张，共 3 张：" + m_b);
        // The names follow the pictures when two tiles swap.
        w->guarded([&] { w->img1DragDrop(w->tiles().at(2), w->tiles().at(0)); });
        QCOMPARE(names(), (QStringList{"c.bmp", "b.jpg", "a.png"}));
        QCOMPARE(w->tiles().at(0)->accessibleDescription(), "第 1 张，共 3 张：" + m_c);
    }

    void dialogsReopenInTheFolderLastUsed() {
        const QString one = m_dir.path() + "/one";
        const QString two = m_dir.path() + "/two";
        {
            auto w = makeWindow();
            // An empty string stands for no folder used yet.
            QCOMPARE(w->lastFolder(), QString());
            add(*w, {m_a, m_b});
            w->btnAddPicClick(); // cancelled: the folder stays
            // openedIn records where each dialog started, with its kind in front.
            QCOMPARE(m_h.openedIn.back(), "open:" + one);
            m_h.openAnswer.clear();
            w->btnAddPicClick();
            QCOMPARE(m_h.openedIn.back(), "open:" + one);
            m_h.saveAnswer = two + "/merged.png";
            w->guarded([&] { w->btnSaveClick(); });
            // The save dialog starts in the folder of the last intake: open and save share one
            // folder. The file goes to "two", which shows from the next dialog on.
            QCOMPARE(m_h.openedIn.back(), "save:" + one);
            QVERIFY(QFileInfo::exists(two + "/merged.png"));
            m_h.saveAnswer.clear();
            w->btnSaveClick();
            QCOMPARE(m_h.openedIn.back(), "save:" + two);
            w->btnAddPicClick();
            QCOMPARE(m_h.openedIn.back(), "open:" + two);
            // Closing the window writes the settings, so this has to come before the file is read
            // below.
            QVERIFY(w->close());
        }
        const auto saved = settings::parseRegFile(fileBytes(m_h.settingsFile));
        QVERIFY(saved.has_value());
        const auto* key = saved->find(settings::kSettingsKeyName);
        // Stored under its own name beside the three options. Those were not touched in this test,
        // so their values are the ones of a first start: row chosen, gap 2, quality 80.
        QCOMPARE(*key->find("LastFolder"), settings::RegValue::text(two.toStdString()));
        QCOMPARE(*key->find("rbHeng"), settings::RegValue::dword(1));
        QCOMPARE(*key->find("seJianGe"), settings::RegValue::dword(2));
        QCOMPARE(*key->find("seZhiLiang"), settings::RegValue::dword(80));
        // After a restart both dialogs open there.
        auto w = makeWindow();
        QCOMPARE(w->lastFolder(), two);
        w->btnSaveClick();
        w->btnAddPicClick();
        // Takes the last two entries, as the list also holds those of the first window. Save comes
        // first because it was called first.
        QCOMPARE(m_h.openedIn.mid(m_h.openedIn.size() - 2), (QStringList{"save:" + two, "open:" + two}));
        QVERIFY(m_h.errors.isEmpty());
    }

    void aFolderGoneSinceIsNoPlaceToOpen() {
        const QString gone = m_dir.path() + "/removed";
        QDir().mkpath(gone);
        {
            auto w = makeWindow();
            const QString picture = QString::fromStdString(
                writePicture((gone + "/x.png").toStdString(), {Kind::Png, 10, 10, kRed}).string());
            add(*w, {picture});
            // Saves the folder while it still exists; it is removed before the next window starts.
            QVERIFY(w->close());
        }
        QVERIFY(QDir(gone).removeRecursively());
        auto w = makeWindow();
        // The stored path is kept as it is. Whether the folder exists matters when a dialog opens,
        // not when the settings are read.
        QCOMPARE(w->lastFolder(), gone);
        // Read before the click, as the folder the dialog has by itself; the missing one must not
        // replace it.
        const QString before = w->dlgOpen1()->directory().absolutePath();
        m_h.openAnswer.clear();
        w->btnAddPicClick();
        QCOMPARE(m_h.openedIn.back(), "open:" + before);
        // Without this the comparison above would also pass if the dialog had been set to the
        // missing folder from the start.
        QVERIFY(before != gone);
    }

    void completionPopupClosesWithItsDialog() {
        auto w = makeWindow();
        QFileDialog& dialog = *w->dlgOpen1();
        // The name field and its completer are widgets of Qt's own dialog; a native one has no
        // such children to find.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // This folder holds a.png and b.jpg, so typing "a" has a match to list.
        dialog.setDirectory(m_dir.path() + "/one");
        dialog.open();
        dialog.activateWindow();
        // The popup and the typed keys depend on the dialog being the active window, which the
        // window system grants with a delay.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // The object name Qt gives the field inside its file dialog.
        auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(edit != nullptr);
        QCompleter* completer = edit->completer();
        QVERIFY(completer != nullptr);
        // A typed start of a name lists the matches under the field.
        edit->setFocus();
        QTest::keyClicks(edit, "a");
        // The list fills as the folder is read.
        QTRY_VERIFY((completer->complete(), completer->popup()->isVisible()));
        // The dialog ends while its popup shows (as Enter on a typed name
        // ends it); the popup goes with it.
        static_cast<QDialog&>(dialog).done(QDialog::Accepted);
        QTRY_VERIFY(!dialog.isVisible());
        QTRY_VERIFY(!completer->popup()->isVisible());
        // A popup the completer brings back afterwards closes at once.
        completer->complete();
        QTRY_VERIFY(!completer->popup()->isVisible());
    }
};

QUILTORA_TEST_WIDGETS_MAIN(TestLanguage)
#include "test_language.moc"
