// SPDX-License-Identifier: GPL-3.0-or-later
// The version text. Linked twice: into an executable that carries the version
// resource, where kExpectedVersion is the project version, and into one
// without it, where kExpectedVersion is "0.0.0.0".
#include "settings/merge_settings_store.h"
#include "settings/version_text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <windows.h>

using namespace quiltora::settings;

extern const char kExpectedVersion[];

namespace {

TEST(Win32Version, GetVersionTextReadsThisProgramsResource) {
    EXPECT_EQ(GetVersionText(), kExpectedVersion);
}

TEST(Win32Version, AFileThatCannotBeReadHasNoVersion) {
    EXPECT_EQ(fileVersionText(L"C:\\no such folder\\quiltora.exe"), "0.0.0.0");
}

TEST(Win32Version, SystemLibrariesCarryAVersion) {
    // kernel32.dll has a version resource on Windows and under Wine alike; it
    // shows the reading path works on a file other than the running one.
    wchar_t system[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(n, 0u);
    const std::string text = fileVersionText(std::filesystem::path(system) / L"kernel32.dll");
    EXPECT_NE(text, "0.0.0.0");
    EXPECT_EQ(std::count(text.begin(), text.end(), '.'), 3) << text;
}

struct FormatCase {
    std::uint32_t ms, ls;
    const char* text;
};

TEST(Win32Version, FormatsFourDecimalPartsWithoutLeadingZeros) {
    const FormatCase cases[] = {
        {0x00010016u, 0x000A0007u, "1.22.10.7"},
        {0u, 0u, "0.0.0.0"},
        {0x00000001u, 0x00000000u, "0.1.0.0"},
        {0x00100000u, 0x00000010u, "16.0.0.16"},
        {0xFFFFFFFFu, 0xFFFFFFFFu, "65535.65535.65535.65535"},
        {0x00020003u, 0x00040005u, "2.3.4.5"},
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(formatFileVersion(c.ms, c.ls), c.text) << std::hex << c.ms << ' ' << c.ls;
    }
}

} // namespace
