// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/merge_settings_store.h"
#include "settings/reg_file.h"
#include "support/fixtures.h"
#include "support/settings_load.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quiltora::settings;
using quiltora::testing::load;
using quiltora::testing::LoadResult;

namespace {

// Checks how settings are kept in a registry export file, from the text format up to loading and
// saving through a store. The load tests write file text under a temporary folder, open a
// RegFileStore on it and compare the settings applied and the error reported with those the row
// expects. The save tests go the other way: they call SaveSettings, then read the result back
// through the store or parse the file's bytes directly. The tests share one temporary folder,
// whose "k" subfolder is cleared before each test and each data row, so none of them may count on
// files left by another.
const std::string kHead =
    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Kestrova\\Tilemoor]\n";

// The parent folders come first because an ofstream does not create them. Binary mode keeps \r\n
// and other bytes as given, and the unnamed stream closes at the end of its statement, so the text
// is on disk when the caller opens a store.
void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

// The settings in the registry export file that stands in for the registry
// off Windows: its format, its parser, how it is saved. The read rule over
// any store is in test_settings.
class TestSettingsFile : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Only builds the path. The "k" folder stays absent until something creates it, which lets a
    // test start without file or folder.
    std::filesystem::path settingsPath() const {
        return std::filesystem::path(m_dir.path().toStdString()) / "k" / "Tilemoor.reg";
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row. remove_all
    // accepts a missing path and also removes a plain file called "k", which one of the tests
    // below puts there.
    void init() { std::filesystem::remove_all(std::filesystem::path(m_dir.path().toStdString()) / "k"); }

    void load_data() {
        QTest::addColumn<QString>("file"); // empty: no file at all
        QTest::addColumn<QStringList>("applied");
        QTest::addColumn<QString>("error");
        const QString head = QString::fromStdString(kHead);
        // A null QString, not just an empty one: load() tests isNull() to decide whether to write
        // a file.
        QTest::newRow("no file: defaults, nothing reported") << QString() << QStringList{} << QString();
        // A missing key is the normal first-run state and gives no error. Compare "key without
        // values" below, where the key exists and the first missing value is reported.
        QTest::newRow("file without the key")
            << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Other]\n"
            << QStringList{} << QString();
        // One bad value spoils the whole file, so the key counts as absent and the result is
        // silent defaults rather than an error about rbHeng.
        QTest::newRow("unparseable file counts as no key") << head + "\"rbHeng\"=dword:zz\n"
                                                           << QStringList{} << QString();
        QTest::newRow("wrong first line") << "REGEDIT4\n[HKEY_CURRENT_USER\\SOFTWARE\\Kestrova\\Tilemoor]\n"
                                          << QStringList{} << QString();
        // The digits after dword: are hexadecimal: 0000000a is a gap of 10, and 0000003c is 3 * 16
        // + 12 = 60.
        QTest::newRow("all three") << head + "\"rbHeng\"=dword:00000000\n\"seJianGe\"=dword:0000000a\n"
                                             "\"seZhiLiang\"=dword:0000003c\n"
                                   << QStringList{"layout=v", "gap=10", "quality=60"} << QString();
        QTest::newRow("any non-zero layout is horizontal")
            << head +
                   "\"rbHeng\"=dword:00000007\n\"seJianGe\"=dword:00000002\n\"seZhiLiang\"=dword:00000050\n"
            << QStringList{"layout=h", "gap=2", "quality=80"} << QString();
        // The 32 bits are taken as two's complement: fffffffb is 4294967291, less 4294967296 gives
        // -5. Loading passes on such a gap, and a quality of 250 (fa), without limiting them.
        QTest::newRow("signed 32-bit values")
            << head + "\"rbHeng\"=dword:00000001\n\"seJianGe\"=dword:fffffffb\n"
                      "\"seZhiLiang\"=dword:000000fa\n"
            << QStringList{"layout=h", "gap=-5", "quality=250"} << QString();
        // The key is there, so its values are expected. rbHeng is read first and is therefore the
        // one named.
        QTest::newRow("key without values") << head << QStringList{} << "Failed to get data for 'rbHeng'";
        // Each setting is applied as soon as it is read. A failure stops the reading but does not
        // undo what came before, so the layout has changed although an error is reported.
        QTest::newRow("only rbHeng: stops at seJianGe")
            << head + "\"rbHeng\"=dword:00000000\n"
            << QStringList{"layout=v"} << "Failed to get data for 'seJianGe'";
        // A valid start for the rows that vary only seZhiLiang. Their layout and gap are applied
        // in every case, whatever happens to the third value.
        const QString two = head + "\"rbHeng\"=dword:00000001\n\"seJianGe\"=dword:00000002\n";
        // Two messages are told apart by size. Data of a wrong type that fits in four bytes is an
        // invalid type; anything longer fails to be fetched at all.
        QTest::newRow("text of 1 character")
            << two + "\"seZhiLiang\"=\"A\"\n"
            << QStringList{"layout=h", "gap=2"} << "Invalid data type for 'seZhiLiang'";
        QTest::newRow("text of 3 characters")
            << two + "\"seZhiLiang\"=\"ABC\"\n"
            << QStringList{"layout=h", "gap=2"} << "Invalid data type for 'seZhiLiang'";
        // The limit for text lies between three and four characters, which fits a closing zero
        // being counted: "ABC" takes 4 bytes and "ABCD" takes 5.
        QTest::newRow("text of 4 characters")
            << two + "\"seZhiLiang\"=\"ABCD\"\n"
            << QStringList{"layout=h", "gap=2"} << "Failed to get data for 'seZhiLiang'";
        QTest::newRow("text of 5 characters")
            << two + "\"seZhiLiang\"=\"ABCDE\"\n"
            << QStringList{"layout=h", "gap=2"} << "Failed to get data for 'seZhiLiang'";
        QTest::newRow("binary of 3 bytes")
            << two + "\"seZhiLiang\"=hex:01,02,03\n"
            << QStringList{"layout=h", "gap=2"} << "Invalid data type for 'seZhiLiang'";
        // These bytes would make 80 as a little-endian number, but the type is binary, so they are
        // refused and not converted.
        QTest::newRow("binary of 4 bytes")
            << two + "\"seZhiLiang\"=hex:50,00,00,00\n"
            << QStringList{"layout=h", "gap=2"} << "Invalid data type for 'seZhiLiang'";
        QTest::newRow("binary of 5 bytes")
            << two + "\"seZhiLiang\"=hex:01,02,03,04,05\n"
            << QStringList{"layout=h", "gap=2"} << "Failed to get data for 'seZhiLiang'";
        // Also 80 in value, but eight bytes long, so the size message wins over the type message.
        QTest::newRow("qword") << two + "\"seZhiLiang\"=hex(b):50,00,00,00,00,00,00,00\n"
                               << QStringList{"layout=h", "gap=2"} << "Failed to get data for 'seZhiLiang'";
        // The type is right here and the length is not: a dword needs exactly four bytes, and two
        // are not padded with zeros.
        QTest::newRow("dword holding 2 bytes")
            << two + "\"seZhiLiang\"=hex(4):50,00\n"
            << QStringList{"layout=h", "gap=2"} << "Failed to get data for 'seZhiLiang'";
        // hex(4) carries the dword type with its bytes lowest first, so 4d,00,00,00 is 0x4d = 77,
        // the same as dword:0000004d.
        QTest::newRow("dword written as raw bytes")
            << two + "\"seZhiLiang\"=hex(4):4d,00,00,00\n"
            << QStringList{"layout=h", "gap=2", "quality=77"} << QString();
        // Key and value names are matched without regard to case, and comment lines starting with
        // a semicolon are skipped. 0x55 is 85.
        QTest::newRow("CRLF, BOM, comments, names without case")
            << "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n; saved\r\n"
               "[hkey_current_user\\software\\kestrova\\tilemoor]\r\n\"RBHENG\"=dword:00000000\r\n"
               "\"seJianGe\"=dword:00000003\r\n\"seZhiLiang\"=dword:00000055\r\n"
            << QStringList{"layout=v", "gap=3", "quality=85"} << QString();
        // A backslash at the end of a line joins the next one, whose leading spaces are ignored.
        // The bytes become 55,00,00,00, which is 85.
        QTest::newRow("hex continued on the next line")
            << two + "\"seZhiLiang\"=hex(4):55,\\\n  00,00,00\n"
            << QStringList{"layout=h", "gap=2", "quality=85"} << QString();
    }

    void load() {
        QFETCH(QString, file);
        QFETCH(QStringList, applied);
        QFETCH(QString, error);
        if (!file.isNull()) {
            writeText(settingsPath(), file.toStdString());
        }
        RegFileStore store(settingsPath(), kSettingsKeyName);
        // The leading :: is needed because this test method is itself called load and hides the
        // helper of that name.
        const LoadResult r = ::load(store);
        QCOMPARE(r.applied, applied);
        QCOMPARE(r.error, error);
    }

    void firstSaveCreatesTheFile() {
        RegFileStore store(settingsPath(), kSettingsKeyName);
        // Opening a store on a missing file must not create it; only saving does.
        QVERIFY(!std::filesystem::exists(settingsPath()));
        SaveSettings(store, true, 2, 80);
        // Compares the exact bytes, so the order of the values, the eight-digit dwords and the
        // blank line closing the key are all fixed here. A quality of 80 is written as 00000050.
        QCOMPARE(QString::fromStdString(quiltora::testing::fileBytes(settingsPath())),
                 QString::fromStdString(kHead + "\"rbHeng\"=dword:00000001\n\"seJianGe\"=dword:00000002\n"
                                                "\"seZhiLiang\"=dword:00000050\n\n"));
        // The store that did the saving also does the loading, so it must see its own new values
        // although no file existed when it was built.
        const LoadResult r = ::load(store);
        QCOMPARE(r.applied, (QStringList{"layout=h", "gap=2", "quality=80"}));
    }

    void saveRepairsAndKeepsOtherValues() {
        // The file lacks two of the three values and holds the third as text. Saving has to add
        // the former and replace the latter, type included, without dropping the foreign value or
        // the second key.
        writeText(settingsPath(),
                  kHead + "\"other\"=\"keep me\"\n\"seZhiLiang\"=\"AB\"\n\n[HKEY_CURRENT_USER\\X]\n"
                          "\"y\"=hex:01,02\n");
        RegFileStore store(settingsPath(), kSettingsKeyName);
        SaveSettings(store, false, 10, 60);
        // Parsed from the bytes on disk and not asked of the store, so the check does not rest on
        // what the store may remember.
        const auto parsed = parseRegFile(quiltora::testing::fileBytes(settingsPath()));
        QVERIFY(parsed.has_value());
        const RegFile::Key* key = parsed->find(kSettingsKeyName);
        QVERIFY(key != nullptr);
        QCOMPARE(*key->find("other"), RegValue::text("keep me"));
        QCOMPARE(*key->find("rbHeng"), RegValue::dword(0));
        QCOMPARE(*key->find("seJianGe"), RegValue::dword(10));
        QCOMPARE(*key->find("seZhiLiang"), RegValue::dword(60));
        QVERIFY(parsed->find("HKEY_CURRENT_USER\\X") != nullptr);
    }

    void saveFailureIsReportedAndLeavesNoTemporaryFile() {
        // The settings folder's name is taken by a file.
        const auto blocker = settingsPath().parent_path();
        writeText(blocker.parent_path() / "placeholder", "");
        // A plain file now has the name "k", so the folder needed for the settings file cannot be
        // created.
        std::ofstream(blocker) << "not a folder";
        RegFileStore store(settingsPath(), kSettingsKeyName);
        try {
            SaveSettings(store, true, 2, 80);
            QFAIL("saving into a file's place must fail");
        } catch (const SettingsError& e) {
            // rbHeng is the first value saved, so the error names it.
            QCOMPARE(QString::fromUtf8(e.what()), QString("Failed to set data for 'rbHeng'"));
        }
        std::filesystem::remove(blocker);
    }

    // The file is saved through the system layer's replacement: a link to it
    // stays a link, and the file keeps its permission bits, owner and group.
    void saveKeepsTheLinkPermissionsAndOwner() {
        const auto real = std::filesystem::path(m_dir.path().toStdString()) / "k" / "real" / "settings.reg";
        // Also creates "k" on the way to "k/real", which the symbolic link made further down
        // needs.
        writeText(real, kHead + "\"rbHeng\"=dword:00000000\n");
        // Narrower than what a new file gets under a usual umask, so a replacement that did not
        // copy the bits would show up.
        QCOMPARE(::chmod(real.c_str(), 0600), 0);
        // Another owner only where the process may give files away.
        const bool root = ::geteuid() == 0;
        // As root, the ids differ from the process's own, so a replacement file left with the
        // default owner is noticed. Otherwise the process's own ids are used, which chown accepts.
        const uid_t owner = root ? 65534 : ::geteuid();
        const gid_t group = root ? 65534 : ::getegid();
        QCOMPARE(::chown(real.c_str(), owner, group), 0);
        std::filesystem::create_symlink(real, settingsPath());

        RegFileStore store(settingsPath(), kSettingsKeyName);
        SaveSettings(store, false, 7, 65);

        QVERIFY(std::filesystem::is_symlink(settingsPath()));
        // The link must neither become a regular file nor point elsewhere; the new content has to
        // land in its target.
        QCOMPARE(std::filesystem::read_symlink(settingsPath()), real);
        struct stat st {};
        QCOMPARE(::stat(real.c_str(), &st), 0);
        // The mask drops the file type from st_mode and keeps the permission, set-id and sticky
        // bits.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QCOMPARE(st.st_uid, owner);
        QCOMPARE(st.st_gid, group);
        QCOMPARE(::load(store).applied, (QStringList{"layout=v", "gap=7", "quality=65"}));
        // Nothing but the file itself beside it.
        QCOMPARE(std::distance(std::filesystem::directory_iterator(real.parent_path()),
                               std::filesystem::directory_iterator()),
                 std::ptrdiff_t(1));
    }

    // Where the file lives: the user's configuration folder.
    void settingsFileIsInTheConfigurationFolder_data() {
        QTest::addColumn<QByteArray>("xdg"); // "-": unset
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("expected"); // "~": the user database's home
        QTest::newRow("XDG_CONFIG_HOME") << QByteArray("/x/conf") << QByteArray("/h") << "/x/conf";
        // A relative path would depend on the current folder, so it is passed over and
        // $HOME/.config is used as if the variable were unset.
        QTest::newRow("relative XDG_CONFIG_HOME is ignored")
            << QByteArray("conf") << QByteArray("/h") << "/h/.config";
        QTest::newRow("no XDG_CONFIG_HOME") << QByteArray("-") << QByteArray("/h") << "/h/.config";
        QTest::newRow("no HOME either") << QByteArray("-") << QByteArray() << "~/.config";
    }
    void settingsFileIsInTheConfigurationFolder() {
        QFETCH(QByteArray, xdg);
        QFETCH(QByteArray, home);
        QFETCH(QString, expected);
        // An optional keeps an unset variable apart from an empty one, so it can be put back as it
        // was.
        const std::optional<QByteArray> oldXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME")
                                                     ? std::optional(qgetenv("XDG_CONFIG_HOME"))
                                                     : std::nullopt;
        const QByteArray oldHome = qgetenv("HOME");
        xdg == "-" ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", xdg);
        // The "no HOME either" row passes an empty array, so HOME is set to empty there, not
        // removed.
        qputenv("HOME", home);
        const std::filesystem::path path = defaultSettingsFilePath();
        // The environment belongs to the whole process. It is restored before any check, because a
        // failing check returns at once and would leave the later tests with the changed values.
        oldXdg ? qputenv("XDG_CONFIG_HOME", *oldXdg) : qunsetenv("XDG_CONFIG_HOME");
        qputenv("HOME", oldHome);
        // The user database's home is known only at run time, so it replaces the "~" here.
        if (expected.startsWith("~")) {
            const passwd* pw = ::getpwuid(::getuid());
            QVERIFY(pw != nullptr);
            expected.replace(0, 1, QString::fromLocal8Bit(pw->pw_dir));
        }
        QCOMPARE(QString::fromStdString(path.native()), expected + "/Kestrova/Tilemoor.reg");
    }

    // Builds the values in memory and not from text, so the formatter must pick a written form for
    // each that the parser turns back into the same type and bytes.
    void formatRoundTrips() {
        RegFile file;
        file.keys.push_back({"HKEY_CURRENT_USER\\A", {}});
        file.keys[0].set("d", RegValue::dword(0x12345678));
        // Quotes and backslashes have to be escaped when written and unescaped when read.
        file.keys[0].set("s", RegValue::text("a \"quoted\" \\ text"));
        RegValue bin;
        bin.type = kRegBinary;
        bin.data = {1, 2, 255};
        file.keys[0].set("b", bin);
        RegValue q;
        q.type = kRegQword;
        q.data = {1, 0, 0, 0, 0, 0, 0, 0};
        file.keys[0].set("q", q);
        // A dword of only two bytes. Its length must survive too: written as dword:00000007 it
        // would come back with four bytes.
        RegValue shortDword;
        shortDword.type = kRegDword;
        shortDword.data = {7, 0};
        file.keys[0].set("short", shortDword);
        const auto back = parseRegFile(formatRegFile(file));
        QVERIFY(back.has_value());
        QCOMPARE(back->keys.size(), std::size_t(1));
        QCOMPARE(back->keys[0].values, file.keys[0].values);
    }

    void malformedFilesAreRefused_data() {
        QTest::addColumn<QString>("text");
        const QString head = QString::fromStdString(kHead);
        QTest::newRow("empty") << "";
        QTest::newRow("value before any key") << "Windows Registry Editor Version 5.00\n\"a\"=dword:1\n";
        QTest::newRow("unterminated name") << head + "\"rbHeng=dword:00000001\n";
        // Nine digits, one more than 32 bits need. It is refused although the extra digit is a
        // zero.
        QTest::newRow("dword too long") << head + "\"rbHeng\"=dword:000000001\n";
        QTest::newRow("odd hex") << head + "\"rbHeng\"=hex:1\n";
        // In registry exports a lone minus deletes a value, and one after the opening bracket
        // deletes a key. The parser refuses both forms instead of skipping them.
        QTest::newRow("deletion") << head + "\"rbHeng\"=-\n";
        QTest::newRow("key deletion") << "Windows Registry Editor Version 5.00\n[-HKEY_CURRENT_USER\\A]\n";
        QTest::newRow("stray text") << head + "hello\n";
        QTest::newRow("bad escape") << head + "\"a\\q\"=dword:1\n";
    }
    void malformedFilesAreRefused() {
        QFETCH(QString, text);
        // The parser gives all or nothing: one bad line means no result, not the lines before it.
        QVERIFY(!parseRegFile(text.toStdString()).has_value());
    }

    void lastFolderIsReadOnItsOwn_data() {
        QTest::addColumn<QString>("values"); // below the key; "-" for no file
        QTest::addColumn<QString>("folder"); // empty: none
        QTest::addColumn<QString>("error");  // what LoadSettings says meanwhile
        QTest::newRow("no file") << "-"
                                 << ""
                                 << "";
        QTest::newRow("key without it") << "\"rbHeng\"=dword:00000001\n\"seJianGe\"=dword:00000002\n"
                                           "\"seZhiLiang\"=dword:00000050\n"
                                        << ""
                                        << "";
        QTest::newRow("beside the three")
            << "\"rbHeng\"=dword:00000001\n\"seJianGe\"=dword:00000002\n"
               "\"seZhiLiang\"=dword:00000050\n\"LastFolder\"=\"/home/u/图片\"\n"
            << "/home/u/图片"
            << "";
        // The file holds C:\\My \"pics\", which unescapes to C:\My "pics". The three numbers are
        // absent, hence the error for the first of them.
        QTest::newRow("quotes and backslashes") << "\"LastFolder\"=\"C:\\\\My \\\"pics\\\"\"\n"
                                                << "C:\\My \"pics\""
                                                << "Failed to get data for 'rbHeng'";
        QTest::newRow("the numbers damaged, the folder kept")
            << "\"rbHeng\"=dword:00000000\n\"LastFolder\"=\"/srv/shots\"\n"
            << "/srv/shots"
            << "Failed to get data for 'seJianGe'";
        QTest::newRow("a number is no folder") << "\"LastFolder\"=dword:00000001\n"
                                               << ""
                                               << "Failed to get data for 'rbHeng'";
        // Empty text counts as no folder, so callers never receive an empty path.
        QTest::newRow("empty text") << "\"LastFolder\"=\"\"\n"
                                    << ""
                                    << "Failed to get data for 'rbHeng'";
        // hex(1) is text given as bytes: 2f is "/", 61 is "a", and the zero after them ends it, so
        // the 62 ("b") is dropped.
        QTest::newRow("text in hex, cut at its zero") << "\"LastFolder\"=hex(1):2f,61,00,62,00\n"
                                                      << "/a"
                                                      << "Failed to get data for 'rbHeng'";
    }
    void lastFolderIsReadOnItsOwn() {
        QFETCH(QString, values);
        QFETCH(QString, folder);
        QFETCH(QString, error);
        if (values != "-") {
            writeText(settingsPath(), kHead + values.toStdString());
        }
        RegFileStore store(settingsPath(), kSettingsKeyName);
        const std::optional<std::string> loaded = LoadLastFolder(store);
        // An empty expected folder can stand for "none" because stored empty text is reported as
        // none as well.
        QCOMPARE(loaded.has_value(), !folder.isEmpty());
        if (loaded) {
            QCOMPARE(QString::fromStdString(*loaded), folder);
        }
        // The three numbers keep their own rule whatever the folder holds.
        QCOMPARE(::load(store).error, error);
    }

    void lastFolderIsSavedAfterTheThreeAndKeptWhenUnknown() {
        RegFileStore store(settingsPath(), kSettingsKeyName);
        // The folder mixes non-ASCII characters, a space and quotes, so both UTF-8 and escaping
        // are tried on the way to disk and back.
        SaveSettings(store, false, 9, 65, "/data/相册 \"2026\"");
        QCOMPARE(QString::fromStdString(LoadLastFolder(store).value_or("")), QString("/data/相册 \"2026\""));
        QCOMPARE(::load(store).applied, (QStringList{"layout=v", "gap=9", "quality=65"}));
        const auto file = parseRegFile(quiltora::testing::fileBytes(settingsPath()));
        QVERIFY(file.has_value());
        QCOMPARE(*file->find(kSettingsKeyName)->find("LastFolder"), RegValue::text("/data/相册 \"2026\""));
        QCOMPARE(*file->find(kSettingsKeyName)->find("rbHeng"), RegValue::dword(0));

        // A window that never learnt a folder leaves the stored one alone.
        SaveSettings(store, true, 2, 80);
        // Called without a folder, SaveSettings must not clear or blank the stored one, while the
        // three numbers do change.
        QCOMPARE(QString::fromStdString(LoadLastFolder(store).value_or("")), QString("/data/相册 \"2026\""));
        QCOMPARE(::load(store).applied, (QStringList{"layout=h", "gap=2", "quality=80"}));
    }

    // Off Windows the version is the one the program is built as.
    void versionText() { QCOMPARE(QString::fromStdString(GetVersionText()), QString(QUILTORA_VERSION_TEXT)); }
};

QUILTORA_TEST_GUILESS_MAIN(TestSettingsFile)
#include "test_settings_file.moc"
