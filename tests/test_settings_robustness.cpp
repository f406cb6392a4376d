// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/merge_settings_store.h"
#include "settings/reg_file.h"
#include "support/bombs.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

using namespace quiltora::settings;

namespace {

// Feeds damaged, oversized and well-formed settings files to the parser and the store. Each
// damaged text must be refused by parseRegFile, and a store opened on it must then report no key
// and lead LoadSettings to call no setter. Well-formed texts are parsed, formatted and parsed
// again, and both parses must agree. The rows carry raw bytes, and those that reach the disk
// overwrite one file in a shared temporary folder.
const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";
// Kept apart from kHeader so that rows can put bad text between the first line and the key, or
// leave the key out.
const std::string kKey = "[HKEY_CURRENT_USER\\SOFTWARE\\Kestrova\\Tilemoor]\n";

QByteArray bytes(const std::string& s) {
    // The length is passed explicitly because a QByteArray made from a bare pointer would stop at
    // the first zero byte.
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

} // namespace

// The settings file is input like any other: whatever bytes it holds, a
// malformed file reads as no saved settings (the defaults stay), never as a
// crash. Rows marked "fuzz" are inputs the settings fuzzer found worth keeping.
class TestSettingsRobustness : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void malformedFileMeansDefaults_data() {
        // Bytes and not QString, since a conversion to text would alter the invalid UTF-8 row.
        QTest::addColumn<QByteArray>("text");
        auto add = [](const char* row, const std::string& text) { QTest::newRow(row) << bytes(text); };
        add("empty", "");
        add("byte order mark only", "\xEF\xBB\xBF");
        add("wrong first line", "REGEDIT4\n\n" + kKey + "\"rbHeng\"=dword:00000001\n");
        add("first line with more after it", "Windows Registry Editor Version 5.00x\n" + kKey);
        // A lone carriage return does not end a line, so the first line runs on into the key and
        // no longer matches.
        add("carriage returns only", "Windows Registry Editor Version 5.00\r\r" + kKey);
        // Without the length, the string would end at the inner zero. 38 covers the 37 characters
        // written and the literal's own closing zero, so another NUL stands before the key.
        add("NUL inside the first line", std::string("Windows Registry\0Editor Version 5.00\n", 38) + kKey);
        // The key that follows is fine, but the stray value before it is enough to refuse the
        // file.
        add("value before any key", kHeader + "\"rbHeng\"=dword:00000001\n" + kKey);
        add("unclosed key", kHeader + "[HKEY_CURRENT_USER\\SOFTWARE\n");
        add("empty key", kHeader + "[]\n");
        add("key deletion", kHeader + "[-HKEY_CURRENT_USER\\SOFTWARE\\Kestrova\\Tilemoor]\n");
        add("key with a bracket inside", kHeader + "[a[b]\n");
        add("unterminated value name", kHeader + kKey + "\"rbHeng=dword:00000001\n");
        add("bad escape in a name", kHeader + kKey + "\"rb\\Heng\"=dword:00000001\n");
        add("no equals sign", kHeader + kKey + "\"rbHeng\" dword:00000001\n");
        add("empty dword", kHeader + kKey + "\"rbHeng\"=dword:\n");
        add("nine-digit dword", kHeader + kKey + "\"rbHeng\"=dword:000000001\n");
        // Eight characters long, so a length check alone would let it through; each one must be a
        // hex digit.
        add("dword with a sign", kHeader + kKey + "\"rbHeng\"=dword:-0000001\n");
        add("odd hex digit", kHeader + kKey + "\"seJianGe\"=hex:0,02\n");
        add("hex type not closed", kHeader + kKey + "\"seJianGe\"=hex(4:02,00,00,00\n");
        add("hex type not hex", kHeader + kKey + "\"seJianGe\"=hex(zz):02\n");
        // Nine hex digits, more than a 32-bit type number can hold.
        add("hex type too long", kHeader + kKey + "\"seJianGe\"=hex(123456789):02\n");
        add("trailing comma", kHeader + kKey + "\"seJianGe\"=hex(4):02,00,00,00,\n");
        // The file ends right after the backslash, without a newline, so there is no line to join.
        add("continuation at the end of the file", kHeader + kKey + "\"seJianGe\"=hex(4):02,00,\\");
        add("unterminated string value", kHeader + kKey + "\"rbHeng\"=\"text\n");
        add("text after a string value", kHeader + kKey + "\"rbHeng\"=\"a\" b\n");
        add("unknown value form", kHeader + kKey + "\"rbHeng\"=qword:1\n");
        add("invalid UTF-8 line", kHeader + kKey + "\xFF\xFE\n");
        add("very long broken line", kHeader + kKey + "\"" + std::string(200000, 'x') + "\n");
    }
    void malformedFileMeansDefaults() {
        QFETCH(QByteArray, text);
        const std::string content = text.toStdString();
        QVERIFY(!parseRegFile(content).has_value());
        const auto path = std::filesystem::path(m_dir.path().toStdString()) / "Tilemoor.reg";
        quiltora::testing::writeBytes(path, content);
        RegFileStore store(path, kSettingsKeyName);
        QVERIFY(!store.keyExists());
        // One counter serves all three setters, so zero proves that none of them ran, not even
        // before a later value failed.
        int calls = 0;
        const SettingsSink sink{
            .setHorizontal = [&](bool) { ++calls; },
            .setGap = [&](int) { ++calls; },
            .setQuality = [&](int) { ++calls; },
        };
        LoadSettings(store, sink);
        QCOMPARE(calls, 0);
    }

    void oversizedFileMeansDefaults() {
        const auto path = std::filesystem::path(m_dir.path().toStdString()) / "big.reg";
        // Well-formed, but far larger than any settings file: not read at all.
        quiltora::testing::writeBytes(path, kHeader + kKey + "\"rbHeng\"=dword:00000000\n" +
                                                std::string(2 << 20, '\n'));
        RegFileStore store(path, kSettingsKeyName);
        QVERIFY(!store.keyExists());
    }

    // What parses is written back unchanged: the fuzzer checks the same.
    void wellFormedFilesRoundTrip_data() {
        QTest::addColumn<QByteArray>("text");
        auto add = [](const char* row, const std::string& text) { QTest::newRow(row) << bytes(text); };
        add("the usual three values",
            kHeader + kKey +
                "\"rbHeng\"=dword:00000001\n\"seJianGe\"=dword:00000002\n\"seZhiLiang\"=dword:00000050\n");
        // Covers quoted text, plain hex, a typed eight-byte value and a dword continued on a
        // second line. The last name is written d\\e\"f and stands for d\e"f, so names are escaped
        // like text.
        add("every value form", kHeader + kKey +
                                    "\"a\"=\"text\"\n\"b\"=hex:01,02\n\"c\"=hex(b):01,00,00,00,00,00,00,00\n"
                                    "\"d\\\\e\\\"f\"=hex(4):02,00,\\\n  00,00\n");
        // The bytes are "a", a carriage return, "b" and the closing zero. The formatter has to
        // choose a form in which the line break inside the text survives.
        add("text holding a line break in hex", kHeader + kKey + "\"a\"=hex(1):61,0d,62,00\n");
        add("empty names and data", kHeader + kKey + "\"\"=hex:\n\"x\"=\"\"\n");
    }
    void wellFormedFilesRoundTrip() {
        QFETCH(QByteArray, text);
        const auto file = parseRegFile(text.toStdString());
        QVERIFY(file.has_value());
        // The two parses are compared, not the texts, because the formatter may lay out the same
        // data differently, such as a continued line.
        const auto again = parseRegFile(formatRegFile(*file));
        QVERIFY(again.has_value());
        // Must come before the loop, which uses the same index for both lists.
        QCOMPARE(again->keys.size(), file->keys.size());
        for (std::size_t i = 0; i < file->keys.size(); ++i) {
            QCOMPARE(again->keys[i].name, file->keys[i].name);
            QVERIFY(again->keys[i].values == file->keys[i].values);
        }
    }
};

QUILTORA_TEST_GUILESS_MAIN(TestSettingsRobustness)
#include "test_settings_robustness.moc"
