// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store over the real registry, under Wine: the same cases as the
// .reg file store where the two share behaviour, plus what only the registry
// can hold (values written through the wide API, odd sizes).
#include "settings/merge_settings_store.h"
#include "settings/system_registry.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

using namespace quiltora::settings;

namespace {

// Owns a key the test opened with the registry's own functions.
struct RegKeyCloser {
    // unique_ptr skips the deleter for a null pointer, so a failed open or create never reaches
    // RegCloseKey.
    void operator()(HKEY key) const noexcept { ::RegCloseKey(key); }
};
using UniqueRegKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegKeyCloser>;

// The tests' own key, two levels of it missing at the start, so that creating
// a key also creates the keys above it. Only the test of openPlatformStore
// touches the settings key proper.
constexpr const char* kTestRoot = "SOFTWARE\\QuiltoraTests";
// Must stay below kTestRoot: cleanup deletes the tree at kTestRoot and relies on this key going
// with it.
constexpr const char* kTestKey = "SOFTWARE\\QuiltoraTests\\Kestrova\\Tilemoor";

// Opens for reading only, so asking never creates the key. Any failure to open counts as missing,
// not just an absent key.
bool rawKeyExists(HKEY root, const char* path) {
    HKEY raw = nullptr;
    if (::RegOpenKeyExA(root, path, 0, KEY_READ, &raw) != ERROR_SUCCESS) {
        return false;
    }
    // Held only so that the handle is closed on return; the answer is already known.
    const UniqueRegKey key(raw);
    return true;
}

// Creates the key with its missing parents, or opens it when it exists, in which case its values
// stay. Gives null after a failure, so callers check the result before using it.
UniqueRegKey createRawKey(const char* path) {
    HKEY raw = nullptr;
    const LSTATUS rc = ::RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_ALL_ACCESS, nullptr, &raw, nullptr);
    // A fatal assertion can't be used in a function that returns a value, so the failure is
    // recorded here and the null result tells the caller to stop.
    EXPECT_EQ(rc, ERROR_SUCCESS) << path;
    return UniqueRegKey(rc == ERROR_SUCCESS ? raw : nullptr);
}

// A value to plant with the registry's own functions, through the ANSI or the
// wide API: the size a later ANSI read reports depends only on the reader.
struct Seed {
    // Widened byte by byte in plant, so names have to be ASCII.
    std::string name;
    DWORD type = REG_NONE;
    // Without the terminating zero for REG_SZ, since plant adds it; for other types these are
    // exactly the bytes stored.
    std::vector<BYTE> bytes; // as written; a text's characters for REG_SZ
    // Read only for REG_SZ. Other types always go through the wide call, where the data is stored
    // as given.
    bool wide = true;
};

// Splits the number into little-endian bytes, the order REG_DWORD uses: 0x12345678 becomes 78 56
// 34 12.
Seed dword(const char* name, std::uint32_t v) {
    return {name, REG_DWORD, {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}, true};
}
Seed text(const char* name, const char* s, bool wide = true) {
    return {name, REG_SZ, std::vector<BYTE>(s, s + std::strlen(s)), wide};
}
Seed raw(const char* name, DWORD type, std::vector<BYTE> bytes) {
    return {name, type, std::move(bytes), true};
}

// Writes one seed under an open key, replacing a value of the same name. A failure ends only this
// function, so seedKey still goes on to the next seed.
void plant(HKEY key, const Seed& seed) {
    LSTATUS rc = ERROR_SUCCESS;
    if (seed.type == REG_SZ && seed.wide) {
        // Turns each byte into one wide character, which is right only for ASCII text.
        std::wstring value(seed.bytes.begin(), seed.bytes.end());
        const std::wstring name(seed.name.begin(), seed.name.end());
        // The size is in bytes and includes the terminating zero: "ABC" is stored as (3 + 1) * 2 =
        // 8 bytes, although an ANSI read later reports 4.
        rc = ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    } else if (seed.type == REG_SZ) {
        std::string value(seed.bytes.begin(), seed.bytes.end());
        rc = ::RegSetValueExA(key, seed.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>(value.size() + 1));
    } else {
        const std::wstring name(seed.name.begin(), seed.name.end());
        // An empty seed, such as Binary0, is written as a null pointer with size 0, which stores a
        // value that exists but holds no data.
        rc = ::RegSetValueExW(key, name.c_str(), 0, seed.type,
                              seed.bytes.empty() ? nullptr : seed.bytes.data(),
                              static_cast<DWORD>(seed.bytes.size()));
    }
    ASSERT_EQ(rc, ERROR_SUCCESS) << seed.name;
}

// The test key's value `name` as the registry holds it, read through the wide
// API with room to spare.
struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};
// Bypasses the store, so that what SaveSettings wrote is checked independently of the code that
// reads it back. Gives nullopt when the key or the value can't be read.
std::optional<RawValue> readRaw(const char* path, const wchar_t* name) {
    HKEY handle = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const UniqueRegKey key(handle);
    RawValue v;
    // The limit for a value read here. A longer one makes the query fail and so looks the same as
    // a missing one; a test that stores longer data needs a larger buffer.
    v.bytes.resize(64);
    // Goes in as the buffer's capacity and comes back as the number of bytes the value holds.
    DWORD size = static_cast<DWORD>(v.bytes.size());
    if (::RegQueryValueExW(key.get(), name, nullptr, &v.type, v.bytes.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Cuts the buffer to the real length, so that tests can compare size and content directly: 4
    // bytes for a DWORD.
    v.bytes.resize(size);
    return v;
}

// Lets a failed comparison print the status by name instead of as a bare enum value.
std::string describe(Query::Status s) {
    switch (s) {
    case Query::Status::Ok:
        return "Ok";
    case Query::Status::NotFound:
        return "NotFound";
    case Query::Status::MoreData:
        return "MoreData";
    }
    // Reached only by a value outside the enumerators. With no default label in the switch, the
    // compiler can warn when a new status is not handled.
    return "?";
}

// Every test starts without the test key and leaves none behind.
class Win32Registry : public ::testing::Test {
protected:
    // Also clears what an interrupted earlier run left behind, which would otherwise make the
    // tests for a missing key fail.
    void SetUp() override {
        dropTestKey();
        // Checked separately because a fatal failure inside dropTestKey returns only from that
        // function and would not stop SetUp.
        ASSERT_FALSE(rawKeyExists(HKEY_CURRENT_USER, kTestRoot));
    }
    void TearDown() override {
        dropTestKey();
        EXPECT_FALSE(rawKeyExists(HKEY_CURRENT_USER, kTestRoot));
    }
    static void dropTestKey() {
        // Removes kTestRoot itself along with everything below it, so the levels between it and
        // kTestKey go too.
        const LSTATUS rc = ::RegDeleteTreeA(HKEY_CURRENT_USER, kTestRoot);
        // Not found is fine: some tests never create the key, and SetUp normally finds nothing to
        // delete.
        ASSERT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) << rc;
    }
    // Creates the test key holding `seeds`, in order.
    static void seedKey(const std::vector<Seed>& seeds) {
        // Created even for an empty list, which is how a test gets a key that exists but has no
        // values.
        const UniqueRegKey key = createRawKey(kTestKey);
        ASSERT_TRUE(key);
        for (const Seed& s : seeds) {
            plant(key.get(), s);
        }
    }
};

// ---- the answer of a query into four bytes -------------------------------

struct QueryCase {
    // Becomes part of the test's name, so it must be unique in its table and use only letters and
    // digits.
    const char* label;
    std::optional<Seed> seed; // none: the value is missing
    Query::Status status;
    DWORD type;
    // For a text this counts ANSI bytes with the terminator, so "ABCD" needs 5.
    DWORD size;             // exact for Ok, the least needed for MoreData
    std::vector<BYTE> data; // checked for Ok
};
// Without this GoogleTest would print the parameter as raw bytes when a case fails.
void PrintTo(const QueryCase& c, std::ostream* os) {
    *os << c.label;
}

// Takes the parameter interface alone, because TestWithParam would bring in ::testing::Test a
// second time beside the one from Win32Registry.
class Win32RegistryQuery : public Win32Registry, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(Win32RegistryQuery, AnswersWithStatusTypeAndRealSize) {
    const QueryCase& c = GetParam();
    // A case without a seed still creates the key, so NotFound is about the value and not about
    // the key.
    seedKey(c.seed ? std::vector<Seed>{*c.seed} : std::vector<Seed>{});
    SystemRegistryStore store(kTestKey);
    const auto key = store.openKey(false);
    ASSERT_TRUE(key);
    // The seeds in the table below must use this same name.
    const Query q = key->queryValue("v");
    EXPECT_EQ(describe(q.status), describe(c.status));
    // The table's type and size for a missing value are only fillers, so they are not compared.
    if (c.status == Query::Status::NotFound) {
        return;
    }
    EXPECT_EQ(q.type, c.type);
    if (c.status == Query::Status::Ok) {
        EXPECT_EQ(q.size, c.size);
        // Only the first q.size bytes belong to the value; Binary3 compares three of the four.
        // This must stay in the Ok branch, as for MoreData q.size exceeds the four-byte buffer.
        EXPECT_EQ(std::vector<BYTE>(q.data.begin(), q.data.begin() + q.size), c.data);
    } else {
        // What a value too big needs; for a text the reader may count more
        // than the ANSI size, never less.
        EXPECT_GE(q.size, c.size);
    }
}

// The cases lie on both sides of the four-byte limit: "ABC" with its zero fills it exactly, "ABCD"
// needs 5 and gives MoreData. Type and size don't have to agree for Ok: a REG_DWORD of 2 bytes is
// Ok with size 2, and it is left to LoadSettings to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Win32RegistryQuery,
    ::testing::Values(
        QueryCase{"MissingValue", std::nullopt, Query::Status::NotFound, 0, 0, {}},
        QueryCase{"Dword", dword("v", 0x12345678), Query::Status::Ok, REG_DWORD, 4, {0x78, 0x56, 0x34, 0x12}},
        // A text of n characters reads as n + 1 bytes whichever API wrote it.
        QueryCase{"Text1Wide", text("v", "A"), Query::Status::Ok, REG_SZ, 2, {'A', 0}},
        QueryCase{"Text3Wide", text("v", "ABC"), Query::Status::Ok, REG_SZ, 4, {'A', 'B', 'C', 0}},
        QueryCase{"Text3Ansi", text("v", "ABC", false), Query::Status::Ok, REG_SZ, 4, {'A', 'B', 'C', 0}},
        QueryCase{"Text4Wide", text("v", "ABCD"), Query::Status::MoreData, REG_SZ, 5, {}},
        QueryCase{"Text5Wide", text("v", "ABCDE"), Query::Status::MoreData, REG_SZ, 6, {}},
        QueryCase{"Text5Ansi", text("v", "ABCDE", false), Query::Status::MoreData, REG_SZ, 6, {}},
        QueryCase{"Binary0", raw("v", REG_BINARY, {}), Query::Status::Ok, REG_BINARY, 0, {}},
        QueryCase{"Binary3", raw("v", REG_BINARY, {1, 2, 3}), Query::Status::Ok, REG_BINARY, 3, {1, 2, 3}},
        QueryCase{
            "Binary5", raw("v", REG_BINARY, {1, 2, 3, 4, 5}), Query::Status::MoreData, REG_BINARY, 5, {}},
        QueryCase{"Qword",
                  raw("v", REG_QWORD, {0x50, 0, 0, 0, 0, 0, 0, 0}),
                  Query::Status::MoreData,
                  REG_QWORD,
                  8,
                  {}},
        QueryCase{
            "DwordOf2Bytes", raw("v", REG_DWORD, {0x50, 0}), Query::Status::Ok, REG_DWORD, 2, {0x50, 0}},
        QueryCase{"DwordOf8Bytes",
                  raw("v", REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0}),
                  Query::Status::MoreData,
                  REG_DWORD,
                  8,
                  {}},
        QueryCase{"DwordBigEndian",
                  raw("v", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 0x50}),
                  Query::Status::Ok,
                  REG_DWORD_BIG_ENDIAN,
                  4,
                  {0, 0, 0, 0x50}}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.label); });

// ---- LoadSettings through the store ---------------------------------------

struct LoadCase {
    const char* label;
    // When false no key is created and the seeds are not used.
    bool keyPresent;
    std::vector<Seed> seeds;
    // The sink calls expected before the load ends or fails, in the order they are made.
    std::vector<std::string> applied;
    // The exact text of the SettingsError; empty means that nothing is thrown.
    std::string error;
};
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.label;
}

class Win32RegistryLoad : public Win32Registry, public ::testing::WithParamInterface<LoadCase> {};

// Records what LoadSettings applies, in order, and what it throws.
struct LoadRecord {
    std::vector<std::string> applied;
    std::string error;
};

// Runs LoadSettings with a sink that writes each call down as text, so that one vector comparison
// checks values, order and the absence of further calls.
LoadRecord loadRecorded(RegistryStore& store) {
    LoadRecord r;
    // The callbacks refer to the local record, so the sink must not be used after this function
    // returns.
    const SettingsSink sink{
        .setHorizontal = [&](bool h) { r.applied.push_back(h ? "layout=h" : "layout=v"); },
        .setGap = [&](int g) { r.applied.push_back("gap=" + std::to_string(g)); },
        .setQuality = [&](int q) { r.applied.push_back("quality=" + std::to_string(q)); },
    };
    try {
        LoadSettings(store, sink);
    } catch (const SettingsError& e) {
        // Calls made before the exception stay in the record, which is how a test sees how far the
        // load got. Other exception types pass through and fail the test.
        r.error = e.what();
    }
    return r;
}

TEST_P(Win32RegistryLoad, AppliesUntilTheFirstFailingValue) {
    const LoadCase& c = GetParam();
    if (c.keyPresent) {
        seedKey(c.seeds);
    }
    SystemRegistryStore store(kTestKey);
    const LoadRecord r = loadRecorded(store);
    EXPECT_EQ(r.applied, c.applied);
    EXPECT_EQ(r.error, c.error);
}

// Two good values, so that LoadSettings gets as far as the quality and the case shows only how
// that one is judged.
const std::vector<Seed> kLayoutAndGap = {dword("rbHeng", 1), dword("seJianGe", 2)};
std::vector<Seed> withQuality(Seed quality) {
    std::vector<Seed> seeds = kLayoutAndGap;
    // Replaces whatever name the seed came with, which is why the table passes empty names.
    quality.name = "seZhiLiang";
    seeds.push_back(std::move(quality));
    return seeds;
}
// What a load has applied when it fails at the quality: layout and gap are not taken back.
const std::vector<std::string> kTwoApplied = {"layout=h", "gap=2"};
// The message when the value was read but has another type. Binary4 has the right size and still
// gives this one.
const std::string kInvalidQuality = "Invalid data type for 'seZhiLiang'";
// The message when the value is missing, is larger than four bytes, or is a REG_DWORD of another
// size than 4.
const std::string kFailedQuality = "Failed to get data for 'seZhiLiang'";

// The expected errors show which check wins. A value over four bytes fails as unreadable whatever
// its type, so Text4 gives kFailedQuality while Text3 gives kInvalidQuality. For one that fits,
// the type is judged before the length: the empty Binary0 is an invalid type, but DwordOf2Bytes
// has the right type and fails as unreadable.
INSTANTIATE_TEST_SUITE_P(
    Cases, Win32RegistryLoad,
    ::testing::Values(
        LoadCase{"KeyMissingKeepsDefaultsSilently", false, {}, {}, ""},
        LoadCase{"KeyWithoutValues", true, {}, {}, "Failed to get data for 'rbHeng'"},
        LoadCase{"AllThree",
                 true,
                 {dword("rbHeng", 0), dword("seJianGe", 10), dword("seZhiLiang", 60)},
                 {"layout=v", "gap=10", "quality=60"},
                 ""},
        LoadCase{"AnyNonZeroLayoutIsHorizontal",
                 true,
                 {dword("rbHeng", 7), dword("seJianGe", 2), dword("seZhiLiang", 80)},
                 {"layout=h", "gap=2", "quality=80"},
                 ""},
        LoadCase{"Signed32BitValues",
                 true,
                 {dword("rbHeng", 1), dword("seJianGe", 0xfffffffb), dword("seZhiLiang", 250)},
                 {"layout=h", "gap=-5", "quality=250"},
                 ""},
        LoadCase{"OnlyLayoutStopsAtGap",
                 true,
                 {dword("rbHeng", 0)},
                 {"layout=v"},
                 "Failed to get data for 'seJianGe'"},
        LoadCase{"FirstValueBadAppliesNothing",
                 true,
                 {text("rbHeng", "A"), dword("seJianGe", 2), dword("seZhiLiang", 80)},
                 {},
                 "Invalid data type for 'rbHeng'"},
        LoadCase{"Text1", true, withQuality(text("", "A")), kTwoApplied, kInvalidQuality},
        LoadCase{"Text3", true, withQuality(text("", "ABC")), kTwoApplied, kInvalidQuality},
        LoadCase{"Text3WrittenAnsi", true, withQuality(text("", "ABC", false)), kTwoApplied, kInvalidQuality},
        LoadCase{"Text4", true, withQuality(text("", "ABCD")), kTwoApplied, kFailedQuality},
        LoadCase{"Text5", true, withQuality(text("", "ABCDE")), kTwoApplied, kFailedQuality},
        LoadCase{"Binary0", true, withQuality(raw("", REG_BINARY, {})), kTwoApplied, kInvalidQuality},
        LoadCase{"Binary3", true, withQuality(raw("", REG_BINARY, {1, 2, 3})), kTwoApplied, kInvalidQuality},
        LoadCase{"Binary4", true, withQuality(raw("", REG_BINARY, {0x50, 0, 0, 0})), kTwoApplied,
                 kInvalidQuality},
        LoadCase{"Binary5", true, withQuality(raw("", REG_BINARY, {1, 2, 3, 4, 5})), kTwoApplied,
                 kFailedQuality},
        LoadCase{"Qword", true, withQuality(raw("", REG_QWORD, {0x50, 0, 0, 0, 0, 0, 0, 0})), kTwoApplied,
                 kFailedQuality},
        LoadCase{"DwordBigEndian", true, withQuality(raw("", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 0x50})),
                 kTwoApplied, kInvalidQuality},
        LoadCase{"DwordOf2Bytes", true, withQuality(raw("", REG_DWORD, {0x50, 0})), kTwoApplied,
                 kFailedQuality},
        LoadCase{"DwordOf8Bytes", true, withQuality(raw("", REG_DWORD, {0x50, 0, 0, 0, 0, 0, 0, 0})),
                 kTwoApplied, kFailedQuality},
        LoadCase{"DwordWrittenAsRawBytes",
                 true,
                 withQuality(raw("", REG_DWORD, {0x4d, 0, 0, 0})),
                 {"layout=h", "gap=2", "quality=77"},
                 ""}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.label); });

// ---- clamping is the sink's business ---------------------------------------

struct ClampCase {
    const char* label;
    // The bits as stored in the registry. A negative number is given in two's complement:
    // 0xfffffffb is -5.
    std::uint32_t layout, gap, quality;
    bool horizontal;
    // Delivered is what the sink's callback receives, clamped is what it keeps after applying the
    // limit.
    int gapDelivered, gapClamped, qualityDelivered, qualityClamped;
};
void PrintTo(const ClampCase& c, std::ostream* os) {
    *os << c.label;
}

class Win32RegistryClamp : public Win32Registry, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(Win32RegistryClamp, LoadDeliversRawValuesAndTheSinkClamps) {
    const ClampCase& c = GetParam();
    seedKey({dword("rbHeng", c.layout), dword("seJianGe", c.gap), dword("seZhiLiang", c.quality)});
    std::vector<std::string> calls;
    int gap = kGapDefault, quality = kQualityDefault;
    // Starts as the opposite of the expected value, so the test fails if the callback is never
    // called.
    bool horizontal = !c.horizontal;
    // As the batch run's sink does.
    const SettingsSink sink{
        .setHorizontal =
            [&](bool h) {
                // Recorded without its value, which is compared through `horizontal` instead.
                calls.push_back("layout");
                horizontal = h;
            },
        .setGap =
            [&](int g) {
                // Recorded before clamping, so the list shows what LoadSettings passed on and not
                // what the sink made of it.
                calls.push_back("gap=" + std::to_string(g));
                gap = clampGap(g);
            },
        .setQuality =
            [&](int q) {
                calls.push_back("quality=" + std::to_string(q));
                quality = clampQuality(q);
            },
    };
    SystemRegistryStore store(kTestKey);
    // Not wrapped in a try: all three values are valid DWORDs, so an exception here means the test
    // has failed.
    LoadSettings(store, sink);
    const std::vector<std::string> expectedCalls = {"layout", "gap=" + std::to_string(c.gapDelivered),
                                                    "quality=" + std::to_string(c.qualityDelivered)};
    EXPECT_EQ(calls, expectedCalls);
    EXPECT_EQ(horizontal, c.horizontal);
    EXPECT_EQ(gap, c.gapClamped);
    EXPECT_EQ(quality, c.qualityClamped);
}

// Above the limits, a stored gap of 250 arrives as 250 and is kept as 100. Below them, 0xfffffffb
// arrives as -5 and is kept as 0, and a quality of 30 is raised to 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, Win32RegistryClamp,
    ::testing::Values(ClampCase{"AboveTheLimits", 0, 250, 101, false, 250, 100, 101, 100},
                      ClampCase{"BelowTheLimits", 1, 0xfffffffb, 30, true, -5, 0, 30, 50},
                      ClampCase{"InsideStayAsTheyAre", 1, 7, 77, true, 7, 7, 77, 77},
                      ClampCase{"OnTheLimits", 0, 100, 50, false, 100, 100, 50, 50}),
    [](const ::testing::TestParamInfo<ClampCase>& info) { return std::string(info.param.label); });

// ---- the store itself and SaveSettings --------------------------------------

TEST_F(Win32Registry, OpeningWithoutCreateLeavesAMissingKeyMissing) {
    // Constructing the store must not create anything either; the last check of this test would
    // notice it.
    SystemRegistryStore store(kTestKey);
    EXPECT_FALSE(store.keyExists());
    EXPECT_EQ(store.openKey(false), nullptr);
    // Looks at the topmost level, so a parent key created by mistake is found as well.
    EXPECT_FALSE(rawKeyExists(HKEY_CURRENT_USER, kTestRoot));
}

TEST_F(Win32Registry, OpeningWithCreateMakesTheKeyAndItsParents) {
    SystemRegistryStore store(kTestKey);
    // The opened key is dropped at once; the registry key itself stays, as the next two checks
    // rely on.
    ASSERT_NE(store.openKey(true), nullptr);
    EXPECT_TRUE(store.keyExists());
    // Confirmed by the registry's own functions too, so the store's keyExists is not the only
    // witness.
    EXPECT_TRUE(rawKeyExists(HKEY_CURRENT_USER, kTestKey));
    // Opening an existing key without create works too.
    EXPECT_NE(store.openKey(false), nullptr);
}

TEST_F(Win32Registry, SaveCreatesTheKeyWithThreeDwords) {
    SystemRegistryStore store(kTestKey);
    // The defaults are passed by name but compared below as 2 and 80, so changing either constant
    // makes this test fail.
    SaveSettings(store, true, kGapDefault, kQualityDefault);
    const std::pair<const wchar_t*, std::uint32_t> expected[] = {
        {L"rbHeng", 1}, {L"seJianGe", 2}, {L"seZhiLiang", 80}};
    for (const auto& [name, value] : expected) {
        const auto v = readRaw(kTestKey, name);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->type, DWORD(REG_DWORD));
        // Fatal, because the memcpy below reads four bytes from the vector.
        ASSERT_EQ(v->bytes.size(), 4u);
        std::uint32_t data = 0;
        std::memcpy(&data, v->bytes.data(), 4);
        EXPECT_EQ(data, value);
    }
}

TEST_F(Win32Registry, SaveReplacesValuesOfOtherTypesAndKeepsOthers) {
    // Both the text and the eight-byte number would make a load fail if SaveSettings left them as
    // they are. The value "other" is none of its own and has to survive.
    seedKey({text("seZhiLiang", "ABCDE"), text("other", "keep me"),
             raw("seJianGe", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0})});
    SystemRegistryStore store(kTestKey);
    SaveSettings(store, false, -5, 60);
    const auto gap = readRaw(kTestKey, L"seJianGe");
    ASSERT_TRUE(gap.has_value());
    EXPECT_EQ(gap->type, DWORD(REG_DWORD));
    // The bytes of -5 as a little-endian DWORD. SaveSettings stores the number as given, without
    // clamping it to 0.
    EXPECT_EQ(gap->bytes, (std::vector<BYTE>{0xfb, 0xff, 0xff, 0xff}));
    const auto other = readRaw(kTestKey, L"other");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->type, DWORD(REG_SZ));
    // Reading back also covers the quality: had the old text stayed, the load would end with an
    // error after the gap.
    const LoadRecord r = loadRecorded(store);
    EXPECT_EQ(r.applied, (std::vector<std::string>{"layout=v", "gap=-5", "quality=60"}));
    EXPECT_EQ(r.error, "");
}

TEST_F(Win32Registry, LastFolderIsAWideTextBesideTheThree) {
    SystemRegistryStore store(kTestKey);
    // UTF-8 written as byte escapes, so the string doesn't depend on the encoding the compiler
    // assumes for the source.
    const std::string folder = "C:\\Users\\\xe5\xbc\xa0\\\xe5\x9b\xbe\xe7\x89\x87"; // C:\Users\张\图片
    SaveSettings(store, true, 3, 85, folder);
    const auto v = readRaw(kTestKey, L"LastFolder");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->type, DWORD(REG_SZ));
    const std::wstring wide = L"C:\\Users\\\u5f20\\\u56fe\u7247";
    // 13 wide characters and the terminator make 28 bytes, well within what readRaw can return.
    // Fatal, because memcmp below uses this length on both buffers.
    ASSERT_EQ(v->bytes.size(), (wide.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(std::memcmp(v->bytes.data(), wide.c_str(), v->bytes.size()), 0);
    // The way back: the wide text has to come out as the same UTF-8 bytes that were saved.
    EXPECT_EQ(LoadLastFolder(store), std::optional<std::string>(folder));
    // The extra value beside the three doesn't disturb LoadSettings.
    EXPECT_EQ(loadRecorded(store).applied, (std::vector<std::string>{"layout=h", "gap=3", "quality=85"}));
    // Not known this time: the stored folder stays.
    SaveSettings(store, false, 3, 85);
    EXPECT_EQ(LoadLastFolder(store), std::optional<std::string>(folder));
}

TEST_F(Win32Registry, LastFolderOfAnotherTypeReadsAsNone) {
    seedKey({raw("LastFolder", REG_DWORD, {1, 0, 0, 0})});
    SystemRegistryStore store(kTestKey);
    // A wrong type here is no error, unlike for the three values: the folder just counts as not
    // known.
    EXPECT_EQ(LoadLastFolder(store), std::nullopt);
    // The key exists, so this is not the silent case of a missing key; the load stops at the first
    // value it looks for.
    EXPECT_EQ(loadRecorded(store).error, "Failed to get data for 'rbHeng'");
}

// The settings key proper. It is never touched when it exists already: a
// test must not overwrite someone's settings.
TEST_F(Win32Registry, PlatformStoreIsTheSettingsKeyOfTheCurrentUser) {
    // Checks the parent, not just the settings key, because the cleanup below deletes everything
    // under it.
    if (rawKeyExists(HKEY_CURRENT_USER, "SOFTWARE\\Kestrova")) {
        GTEST_SKIP() << "HKCU\\SOFTWARE\\Kestrova exists; run in a throwaway Wine prefix";
    }
    const auto store = openPlatformStore();
    // Opening the platform store alone must not create the key; SaveSettings does that.
    EXPECT_FALSE(store->keyExists());
    SaveSettings(*store, false, 9, 70);
    // Both values are copied out before the key is deleted, so the checks can follow the cleanup.
    const auto quality = readRaw(kSettingsKeyPath, L"seZhiLiang");
    const auto layout = readRaw(kSettingsKeyPath, L"rbHeng");
    // Done before any fatal check, since one that failed earlier would return and leave the key
    // behind. TearDown doesn't help here: it removes only kTestRoot.
    EXPECT_EQ(::RegDeleteTreeA(HKEY_CURRENT_USER, "SOFTWARE\\Kestrova"), ERROR_SUCCESS);
    ASSERT_TRUE(quality.has_value());
    EXPECT_EQ(quality->type, DWORD(REG_DWORD));
    // 70 as a little-endian DWORD, found under HKEY_CURRENT_USER because readRaw looks nowhere
    // else.
    EXPECT_EQ(quality->bytes, (std::vector<BYTE>{70, 0, 0, 0}));
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->bytes, (std::vector<BYTE>{0, 0, 0, 0}));
    EXPECT_FALSE(rawKeyExists(HKEY_CURRENT_USER, "SOFTWARE\\Kestrova"));
}

} // namespace
