// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/merge_settings_store.h"
#include "support/settings_load.h"
#include "support/test_main.h"

#ifdef _WIN32
#include "settings/system_registry.h"

#include <windows.h>

#include <memory>
#include <type_traits>
#else
#include "settings/reg_file.h"

#include <fstream>
#endif

#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <utility>
#include <vector>

using namespace quiltora::settings;
using quiltora::testing::load;
using quiltora::testing::LoadResult;

namespace {

// Values as the registry holds them, in the order they are written.
using Values = std::vector<std::pair<std::string, RegValue>>;

// Puts type and bytes together without checking that they agree, which lets the tests store values
// that do not fit their type, such as a dword of 2 bytes.
RegValue typed(std::uint32_t type, std::vector<std::uint8_t> data) {
    RegValue v;
    v.type = type;
    v.data = std::move(data);
    return v;
}

// A settings key of this platform's own store (a scratch key of the
// registry on Windows, an export file elsewhere) that a test fills with
// typed values of its choice.
class ScratchStore {
public:
#ifdef _WIN32
    // The process id in the key's name keeps test runs at the same time apart. The folder argument
    // is unused here and exists so that both variants are built alike. The removal clears what an
    // aborted run with the same id may have left.
    explicit ScratchStore(const QString&)
        : m_subKey("SOFTWARE\\Kestrova\\TilemoorTests\\" + std::to_string(::GetCurrentProcessId())),
          m_store(m_subKey) {
        remove();
    }
    // Leaves the registry as it found it: the scratch key, and the keys above
    // it when nothing else is in them, so that a later suite in the same
    // prefix finds no SOFTWARE\Kestrova of ours.
    ~ScratchStore() {
        // The order runs from the innermost key outwards, since a parent counts as empty only once
        // its child is gone.
        remove();
        removeIfEmpty("SOFTWARE\\Kestrova\\TilemoorTests");
        removeIfEmpty("SOFTWARE\\Kestrova");
    }

    // Replaces the key with one holding `values`; no key at all without them.
    void seed(const std::optional<Values>& values) {
        // The old key always goes first, so no value from an earlier seed survives into the next
        // one.
        remove();
        if (!values) {
            return;
        }
        HKEY key = nullptr;
        // On failure QCOMPARE marks the test failed and returns from this helper only; the calling
        // test carries on.
        QCOMPARE(::RegCreateKeyExA(HKEY_CURRENT_USER, m_subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, &key, nullptr),
                 LONG(ERROR_SUCCESS));
        // Closes the key on every way out, including the early return of a failed QCOMPARE in the
        // loop.
        const std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&::RegCloseKey)> owned(key,
                                                                                           &::RegCloseKey);
        for (const auto& [name, value] : *values) {
            QCOMPARE(set(key, name, value), LONG(ERROR_SUCCESS));
        }
    }

    // Both variants hand out the common RegistryStore interface, so the tests below are written
    // once for either platform.
    RegistryStore& store() {
        return m_store;
    }

private:
    // Texts go in as UTF-16, as the program writes them; other types as
    // their bytes.
    static LONG set(HKEY key, const std::string& name, const RegValue& value) {
        // The test data holds UTF-8, so text types are converted first. The length comes from the
        // data and includes a terminating zero only if the data has one.
        if (value.type == kRegSz || value.type == kRegExpandSz || value.type == kRegMultiSz) {
            const QString text = QString::fromUtf8(reinterpret_cast<const char*>(value.data.data()),
                                                   qsizetype(value.data.size()));
            const std::wstring wide = text.toStdWString();
            // The size is given in bytes, not characters: on Windows, where wchar_t takes 2 bytes,
            // 5 characters make 10.
            return ::RegSetValueExW(key, QString::fromStdString(name).toStdWString().c_str(), 0, value.type,
                                    reinterpret_cast<const BYTE*>(wide.data()),
                                    DWORD(wide.size() * sizeof(wchar_t)));
        }
        // The A variant leaves the bytes of types other than text as they are, so wrong sizes and
        // odd types arrive in the registry unchanged.
        return ::RegSetValueExA(key, name.c_str(), 0, value.type, value.data.data(),
                                DWORD(value.data.size()));
    }
    // Deletes the key with everything below it. The result is ignored, because having no key there
    // is a normal case, for instance on construction.
    void remove() {
        ::RegDeleteTreeA(HKEY_CURRENT_USER, m_subKey.c_str());
    }
    // A key that does not exist or cannot be opened is left alone without a report, as this is
    // only tidying up.
    static void removeIfEmpty(const char* path) {
        HKEY raw = nullptr;
        if (::RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &raw) != ERROR_SUCCESS) {
            return;
        }
        struct KeyCloser {
            void operator()(HKEY k) const { ::RegCloseKey(k); }
        };
        const std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser> key(raw);
        DWORD subKeys = 0, values = 0;
        const LSTATUS rc = ::RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr,
                                              nullptr, &values, nullptr, nullptr, nullptr, nullptr);
        // Both counts must be zero, so a key in use by something else is kept. Windows removes a
        // deleted key once its last handle is closed, which happens here on return, before the
        // destructor goes on to the parent.
        if (rc == ERROR_SUCCESS && subKeys == 0 && values == 0) {
            ::RegDeleteKeyA(HKEY_CURRENT_USER, path);
        }
    }

    // Declared before m_store, because members are initialised in this order and the store is
    // built from the name.
    std::string m_subKey;
    SystemRegistryStore m_store;
#else
    // Every instance in the same folder uses the same file name, so the removal makes each test
    // start without settings.
    explicit ScratchStore(const QString& folder)
        : m_path(std::filesystem::path(folder.toStdString()) / "Tilemoor.reg"),
          m_store(m_path, kSettingsKeyName) {
        std::filesystem::remove(m_path);
    }

    // Replaces the key with one holding `values`; no file at all without them.
    void seed(const std::optional<Values>& values) {
        std::filesystem::remove(m_path);
        if (!values) {
            return;
        }
        RegFile file;
        // The key carries the name m_store was built with; under another name the store would not
        // find the values.
        file.keys.push_back({kSettingsKeyName, {}});
        for (const auto& [name, value] : *values) {
            file.keys[0].set(name, value);
        }
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test reads it. Binary mode writes the formatted bytes unchanged.
        std::ofstream(m_path, std::ios::binary) << formatRegFile(file);
    }

    RegistryStore& store() {
        return m_store;
    }

private:
    // Must stay ahead of m_store, which is initialised from it.
    std::filesystem::path m_path;
    RegFileStore m_store;
#endif
};

RegValue text(const char* utf8) {
    return RegValue::text(utf8);
}

} // namespace

// Makes the type usable as a test data column. The macro specialises a Qt template and so has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<Values>)

// The settings key read and written through the store of this platform: the
// rule by which the three numbers are read (types, sizes, order, the first
// failure named), saving over what the key holds, the last folder beside
// them. The export file's own format is in test_settings_file.
class TestSettings : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    // The numbers are read in the order rbHeng, seJianGe, seZhiLiang, and the first failure ends
    // the reading. "applied" therefore lists what was taken before that point, and "error" names
    // the value that stopped it.
    void load_data() {
        QTest::addColumn<std::optional<Values>>("values"); // nothing: no key at all
        QTest::addColumn<QStringList>("applied");
        QTest::addColumn<QString>("error");
        const auto dword = RegValue::dword;
        QTest::newRow("no key: defaults, nothing reported")
            << std::optional<Values>() << QStringList{} << QString();
        QTest::newRow("all three") << std::optional<Values>({{"rbHeng", dword(0)},
                                                             {"seJianGe", dword(10)},
                                                             {"seZhiLiang", dword(60)}})
                                   << QStringList{"layout=v", "gap=10", "quality=60"} << QString();
        // 7 gives the same as 1: the layout is tested against zero, not compared with 1.
        QTest::newRow("any non-zero layout is horizontal")
            << std::optional<Values>(
                   {{"rbHeng", dword(7)}, {"seJianGe", dword(2)}, {"seZhiLiang", dword(80)}})
            << QStringList{"layout=h", "gap=2", "quality=80"} << QString();
        // 0xfffffffb is 4294967291, which as a signed 32-bit number is -5. Loading passes on -5
        // and 250 as they are; bringing them into range is left to clampGap() and clampQuality().
        QTest::newRow("signed 32-bit values")
            << std::optional<Values>(
                   {{"rbHeng", dword(1)}, {"seJianGe", dword(0xfffffffbu)}, {"seZhiLiang", dword(250)}})
            << QStringList{"layout=h", "gap=-5", "quality=250"} << QString();
        QTest::newRow("names in another case")
            << std::optional<Values>(
                   {{"RBHENG", dword(0)}, {"SeJianGe", dword(3)}, {"sezhiliang", dword(85)}})
            << QStringList{"layout=v", "gap=3", "quality=85"} << QString();
        // A key that exists but is empty is an error, unlike a missing key, which silently means
        // the defaults.
        QTest::newRow("key without values")
            << std::optional<Values>(Values{}) << QStringList{} << "Failed to get data for 'rbHeng'";
        // The layout read before the failure stays applied; nothing is rolled back.
        QTest::newRow("only rbHeng: stops at seJianGe")
            << std::optional<Values>({{"rbHeng", dword(0)}}) << QStringList{"layout=v"}
            << "Failed to get data for 'seJianGe'";
        const Values two{{"rbHeng", dword(1)}, {"seJianGe", dword(2)}};
        // Copies the two good values and adds the given quality last, so in the rows below only
        // the third value can fail and the first two are applied in each of them.
        const auto withQuality = [&](RegValue quality) {
            Values v = two;
            v.emplace_back("seZhiLiang", std::move(quality));
            return std::optional<Values>(v);
        };
        const QStringList twoApplied{"layout=h", "gap=2"};
        QTest::newRow("text of 1 character")
            << withQuality(text("A")) << twoApplied << "Invalid data type for 'seZhiLiang'";
        QTest::newRow("text of 3 characters")
            << withQuality(text("ABC")) << twoApplied << "Invalid data type for 'seZhiLiang'";
        // The message changes between 3 and 4 characters for text, but between 4 and 5 bytes for
        // binary. This fits a room of 4 bytes in which a text's terminator counts: "ABC" takes 4
        // and only has the wrong type, "ABCD" takes 5 and cannot be fetched.
        QTest::newRow("text of 4 characters")
            << withQuality(text("ABCD")) << twoApplied << "Failed to get data for 'seZhiLiang'";
        QTest::newRow("text of 5 characters")
            << withQuality(text("ABCDE")) << twoApplied << "Failed to get data for 'seZhiLiang'";
        QTest::newRow("binary of 3 bytes") << withQuality(typed(kRegBinary, {1, 2, 3})) << twoApplied
                                           << "Invalid data type for 'seZhiLiang'";
        // These four bytes would read as 80 in a dword, yet the type decides: they fit, but are
        // refused as binary.
        QTest::newRow("binary of 4 bytes") << withQuality(typed(kRegBinary, {0x50, 0, 0, 0})) << twoApplied
                                           << "Invalid data type for 'seZhiLiang'";
        QTest::newRow("binary of 5 bytes") << withQuality(typed(kRegBinary, {1, 2, 3, 4, 5})) << twoApplied
                                           << "Failed to get data for 'seZhiLiang'";
        // Eight bytes are too many, so the size is reported and not the type.
        QTest::newRow("qword") << withQuality(typed(kRegQword, {0x50, 0, 0, 0, 0, 0, 0, 0})) << twoApplied
                               << "Failed to get data for 'seZhiLiang'";
        // The type is right but the size is not 4, which counts as failed data and not as a wrong
        // type.
        QTest::newRow("dword holding 2 bytes") << withQuality(typed(kRegDword, {0x50, 0})) << twoApplied
                                               << "Failed to get data for 'seZhiLiang'";
        // Fits in 4 bytes but is a type of its own, so it is refused and not converted.
        QTest::newRow("big-endian dword") << withQuality(typed(kRegDwordBigEndian, {0, 0, 0, 0x50}))
                                          << twoApplied << "Invalid data type for 'seZhiLiang'";
    }
    void load() {
        QFETCH(std::optional<Values>, values);
        QFETCH(QStringList, applied);
        QFETCH(QString, error);
        ScratchStore scratch(m_dir.path());
        scratch.seed(values);
        // A seeded key without values must still count as existing, so this compares with whether
        // a list was given, not with whether it has entries.
        QCOMPARE(scratch.store().keyExists(), values.has_value());
        // Inside the class, plain load would name this test slot; the leading :: picks the helper
        // from settings_load.h.
        const LoadResult r = ::load(scratch.store());
        QCOMPARE(r.applied, applied);
        QCOMPARE(r.error, error);
    }

    // The first save creates the key; a later one replaces the three
    // numbers, repairs a damaged one and keeps every other value.
    void saveCreatesRepairsAndKeeps() {
        ScratchStore scratch(m_dir.path());
        scratch.seed(std::nullopt);
        SaveSettings(scratch.store(), true, 2, 80);
        QVERIFY(scratch.store().keyExists());
        QCOMPARE(::load(scratch.store()).applied, (QStringList{"layout=h", "gap=2", "quality=80"}));

        // Seeding replaces the whole key, so the numbers just saved are gone. What is left is a
        // foreign value, a quality of the wrong type, and neither of the other two numbers.
        scratch.seed(Values{{"other", text("keep me")}, {"seZhiLiang", text("AB")}});
        // rbHeng is read first and is missing, so it is the one named, although seZhiLiang is
        // damaged as well.
        QCOMPARE(::load(scratch.store()).error, QString("Failed to get data for 'rbHeng'"));
        SaveSettings(scratch.store(), false, 10, 60);
        const LoadResult r = ::load(scratch.store());
        QCOMPARE(r.applied, (QStringList{"layout=v", "gap=10", "quality=60"}));
        QCOMPARE(r.error, QString());
        const auto key = scratch.store().openKey(false);
        QVERIFY(key != nullptr);
        // A missing value turns into empty text, so it shows up as a failed comparison.
        QCOMPARE(QString::fromStdString(key->queryText("other").value_or("")), QString("keep me"));
        // Looks at the stored form itself: the vertical layout is a dword of four zero bytes,
        // matching the dword(0) that load() reads back as "layout=v".
        const Query layout = key->queryValue(kValueLayout);
        QCOMPARE(layout.status, Query::Status::Ok);
        QCOMPARE(layout.type, std::uint32_t(kRegDword));
        QCOMPARE(layout.size, std::uint32_t(4));
        QCOMPARE(layout.data, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    }

    // The gap is held within 0 to 100 and the quality within 50 to 100; a value already inside,
    // such as 7 or 77, passes through unchanged.
    void clamping() {
        QCOMPARE(clampGap(250), 100);
        QCOMPARE(clampGap(-5), 0);
        QCOMPARE(clampGap(7), 7);
        QCOMPARE(clampQuality(30), 50);
        QCOMPARE(clampQuality(77), 77);
        QCOMPARE(clampQuality(1000), 100);
    }

    void lastFolderIsReadOnItsOwn_data() {
        QTest::addColumn<std::optional<Values>>("values");
        QTest::addColumn<QString>("folder"); // empty: none
        QTest::addColumn<QString>("error");  // what LoadSettings says meanwhile
        // Three valid numbers, so in the rows built on them any error could only come from the
        // folder, and none is expected.
        const Values three{{"rbHeng", RegValue::dword(1)},
                           {"seJianGe", RegValue::dword(2)},
                           {"seZhiLiang", RegValue::dword(80)}};
        QTest::newRow("no key") << std::optional<Values>() << ""
                                << "";
        QTest::newRow("key without it") << std::optional<Values>(three) << ""
                                        << "";
        Values beside = three;
        beside.emplace_back("LastFolder", text("/home/u/图片 2026"));
        QTest::newRow("beside the three, Chinese and a space")
            << std::optional<Values>(beside) << QString::fromUtf8("/home/u/图片 2026") << "";
        // Quotes and backslashes need escaping in an export file, so the row shows that they come
        // back exactly as they went in. The numbers are absent, hence the error beside a folder
        // that loads.
        QTest::newRow("quotes and backslashes")
            << std::optional<Values>({{"LastFolder", text("C:\\My \"pics\"")}}) << "C:\\My \"pics\""
            << "Failed to get data for 'rbHeng'";
        // Reading the numbers stops at seJianGe, but the folder is looked up separately and is
        // still found.
        QTest::newRow("the numbers damaged, the folder kept")
            << std::optional<Values>({{"rbHeng", RegValue::dword(0)}, {"LastFolder", text("/srv/shots")}})
            << "/srv/shots"
            << "Failed to get data for 'seJianGe'";
        // A value of the right name but the wrong type gives no folder, and LoadLastFolder()
        // reports nothing about it.
        QTest::newRow("a number is no folder")
            << std::optional<Values>({{"LastFolder", RegValue::dword(1)}}) << ""
            << "Failed to get data for 'rbHeng'";
        // Empty text counts as no folder, so callers get either a usable text or nothing.
        QTest::newRow("empty text") << std::optional<Values>({{"LastFolder", text("")}}) << ""
                                    << "Failed to get data for 'rbHeng'";
    }
    void lastFolderIsReadOnItsOwn() {
        QFETCH(std::optional<Values>, values);
        QFETCH(QString, folder);
        QFETCH(QString, error);
        ScratchStore scratch(m_dir.path());
        scratch.seed(values);
        const std::optional<std::string> loaded = LoadLastFolder(scratch.store());
        // An empty "folder" column means that no value is expected at all, not an empty one, so a
        // returned empty text would fail here.
        QCOMPARE(loaded.has_value(), !folder.isEmpty());
        if (loaded) {
            QCOMPARE(QString::fromStdString(*loaded), folder);
        }
        // The three numbers keep their own rule whatever the folder holds.
        QCOMPARE(::load(scratch.store()).error, error);
    }

    void lastFolderIsSavedAfterTheThreeAndKeptWhenUnknown() {
        ScratchStore scratch(m_dir.path());
        scratch.seed(std::nullopt);
        // The folder is an optional last argument. This one mixes Chinese, a space and quotes to
        // take the same way through writing and reading.
        SaveSettings(scratch.store(), false, 9, 65, "/data/相册 \"2026\"");
        QCOMPARE(QString::fromStdString(LoadLastFolder(scratch.store()).value_or("")),
                 QString::fromUtf8("/data/相册 \"2026\""));
        // Storing the folder must not disturb the three numbers saved in the same call.
        QCOMPARE(::load(scratch.store()).applied, (QStringList{"layout=v", "gap=9", "quality=65"}));

        // A window that never learnt a folder leaves the stored one alone.
        SaveSettings(scratch.store(), true, 2, 80);
        QCOMPARE(QString::fromStdString(LoadLastFolder(scratch.store()).value_or("")),
                 QString::fromUtf8("/data/相册 \"2026\""));
        // The second save did replace the numbers, so the folder's survival is not due to the save
        // having done nothing.
        QCOMPARE(::load(scratch.store()).applied, (QStringList{"layout=h", "gap=2", "quality=80"}));
    }
};

// The settings code needs no window, so this suite uses the main without a GUI, unlike the
// selection tests.
QUILTORA_TEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
