// SPDX-License-Identifier: GPL-3.0-or-later
#include "reg_file.h"

#include "platform/file.h"
#include "platform/replace_file.h"
#include "platform/session.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace quiltora::settings {
namespace {

// Keeps settings in a text file laid out as a registry export, behind the RegistryStore and
// RegistryKey interfaces. Reading goes from readFile, which checks kind and size, to parseRegFile,
// which joins continued lines and turns them into sections and values. An opened key works on its
// own copy of the whole parsed file, so its setters change memory only, and commit() writes
// everything back through writeFileAtomically. Parsing is all or nothing: one unreadable line
// rejects the file.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// A settings file is a few hundred bytes; anything far larger is not ours.
constexpr std::uintmax_t kMaxFileSize = 1 << 20;

// Folds only A to Z, so the result does not depend on the locale; the bytes of other letters must
// match exactly. "LastFolder" equals "lastfolder".
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Strips spaces and tabs only, as logicalLines has already removed line ends. The result is a view
// into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Gives -1 for anything but a hex digit; callers must test for that before shifting the result
// into a number.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "name" with \\ and \" escapes; returns the rest after the closing quote.
std::optional<std::string> parseQuoted(std::string_view& s) {
    if (s.empty() || s.front() != '"') {
        return std::nullopt;
    }
    std::string out;
    std::size_t i = 1;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\') {
            // Only a backslash or a quote may follow a backslash. Any other escape, or a backslash
            // at the very end, fails the whole text.
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
                return std::nullopt;
            }
            // Stepping over the escaped character here keeps an escaped quote from ending the
            // text.
            out.push_back(s[++i]);
        } else if (c == '"') {
            // The caller's view moves only on success; after a failure it still starts at the
            // opening quote.
            s.remove_prefix(i + 1);
            return out;
        } else {
            out.push_back(c);
        }
    }
    return std::nullopt;
}

// Reads two-digit bytes separated by commas, with blanks allowed around each: "01, ff" gives 1 and
// 255. Empty input is a valid value of no bytes, but a trailing comma fails, because after a comma
// the loop demands two more characters.
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view s) {
    std::vector<std::uint8_t> bytes;
    s = trim(s);
    if (s.empty()) {
        return bytes;
    }
    while (true) {
        s = trim(s);
        if (s.size() < 2) {
            return std::nullopt;
        }
        const int hi = hexDigit(s[0]), lo = hexDigit(s[1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
        s.remove_prefix(2);
        s = trim(s);
        if (s.empty()) {
            return bytes;
        }
        if (s.front() != ',') {
            return std::nullopt;
        }
        s.remove_prefix(1);
    }
}

// Picks the value's form by its prefix: a quote for text, then "dword:", "hex(type):" or "hex:".
// The prefixes must be in lower case. Anything else fails, including the "-" with which an export
// file deletes a value.
std::optional<RegValue> parseData(std::string_view s) {
    s = trim(s);
    if (!s.empty() && s.front() == '"') {
        auto text = parseQuoted(s);
        // parseQuoted has moved s past the closing quote, so only blanks may be left; even a
        // trailing comment fails the line.
        if (!text || !trim(s).empty()) {
            return std::nullopt;
        }
        return RegValue::text(*text);
    }
    if (s.starts_with("dword:")) {
        s.remove_prefix(6);
        // One to eight digits fit 32 bits exactly, so the shifts below lose nothing.
        // "dword:00000050" gives 5 * 16 + 0 = 80.
        if (s.empty() || s.size() > 8) {
            return std::nullopt;
        }
        std::uint32_t v = 0;
        for (char c : s) {
            const int d = hexDigit(c);
            if (d < 0) {
                return std::nullopt;
            }
            v = v << 4 | static_cast<std::uint32_t>(d);
        }
        return RegValue::dword(v);
    }
    // Plain "hex:" carries no type number and means binary; "hex(...)" replaces this with its own
    // number, itself in hex.
    std::uint32_t type = kRegBinary;
    if (s.starts_with("hex(")) {
        s.remove_prefix(4);
        const auto close = s.find(')');
        // The type needs one to eight digits, again so that it fits 32 bits.
        if (close == std::string_view::npos || close == 0 || close > 8) {
            return std::nullopt;
        }
        type = 0;
        for (char c : s.substr(0, close)) {
            const int d = hexDigit(c);
            if (d < 0) {
                return std::nullopt;
            }
            type = type << 4 | static_cast<std::uint32_t>(d);
        }
        s.remove_prefix(close + 1);
        if (!s.starts_with(":")) {
            return std::nullopt;
        }
        s.remove_prefix(1);
    } else if (s.starts_with("hex:")) {
        s.remove_prefix(4);
    } else {
        return std::nullopt;
    }
    auto bytes = parseHexBytes(s);
    if (!bytes) {
        return std::nullopt;
    }
    RegValue v;
    v.type = type;
    v.data = std::move(*bytes);
    return v;
}

// Splits into logical lines: CR LF or LF ends a line; a hex value whose line
// ends in a backslash continues on the next line.
std::vector<std::string> logicalLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string pending;
    bool continuing = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(pos, end - pos);
        // Steps over the line feed. For a last line without one this lands past the end of the
        // text, which ends the loop.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Leading blanks of a continuation line are indentation and must go, so that the joined
        // digits read as one list.
        if (continuing) {
            pending.append(trim(line));
        } else {
            pending.assign(line);
        }
        const bool hexValue = pending.starts_with("\"") && pending.find("=hex") != std::string::npos;
        continuing = hexValue && pending.ends_with("\\");
        if (continuing) {
            pending.pop_back();
        } else {
            lines.push_back(std::move(pending));
            pending.clear();
        }
    }
    // The text ended right after a continuation backslash. What was gathered is still handed on,
    // for the parser to judge.
    if (continuing) {
        lines.push_back(std::move(pending));
    }
    return lines;
}

// The inverse of parseQuoted: it escapes exactly the two characters that parseQuoted unescapes.
std::string formatQuoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Tells whether a value survives being written in quotes. It must end in a zero byte, which the
// quoted form leaves out, and have no zero before that. Line breaks are refused because
// logicalLines would split the text there.
bool isPlainText(const RegValue& v) {
    if (v.type != kRegSz || v.data.empty() || v.data.back() != 0) {
        return false;
    }
    for (std::size_t i = 0; i + 1 < v.data.size(); ++i) {
        const auto c = v.data[i];
        if (c == 0 || c == '\n' || c == '\r') {
            return false;
        }
    }
    return true;
}

std::string formatData(const RegValue& v) {
    // Room enough for the longest piece, an eight-digit type or dword: 14 characters and the
    // closing zero.
    char buf[32];
    // A dword of any other length falls through to the hex form, which keeps its bytes as they
    // are. The four bytes are stored lowest first: 50 00 00 00 becomes "dword:00000050".
    if (v.type == kRegDword && v.data.size() == 4) {
        const std::uint32_t x =
            static_cast<std::uint32_t>(v.data[0]) | static_cast<std::uint32_t>(v.data[1]) << 8 |
            static_cast<std::uint32_t>(v.data[2]) << 16 | static_cast<std::uint32_t>(v.data[3]) << 24;
        std::snprintf(buf, sizeof buf, "dword:%08x", x);
        return buf;
    }
    if (isPlainText(v)) {
        return formatQuoted(
            std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1));
    }
    std::string out;
    if (v.type == kRegBinary) {
        out = "hex:";
    } else {
        // Texts that cannot be quoted land here as well and keep their type number in the
        // parentheses.
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        out = buf;
    }
    for (std::size_t i = 0; i < v.data.size(); ++i) {
        std::snprintf(buf, sizeof buf, i == 0 ? "%02x" : ",%02x", v.data[i]);
        out += buf;
    }
    return out;
}

// One key of a parsed file, open for reading and changing. It owns the whole file, not just its
// key, because commit() rewrites everything and the other keys must survive. Changes show up in
// other openings only after commit(), and changes committed elsewhere since this one was opened
// are overwritten.
class RegFileKey final : public RegistryKey {
public:
    RegFileKey(std::filesystem::path path, RegFile file, std::string keyName)
        : m_path(std::move(path)), m_file(std::move(file)), m_keyName(std::move(keyName)) {}

    Query queryValue(std::string_view name) const override {
        const RegFile::Key* key = m_file.find(m_keyName);
        return queryInto4Bytes(key ? key->find(name) : nullptr);
    }

    bool setDword(std::string_view name, std::uint32_t value) override {
        RegFile::Key* key = m_file.find(m_keyName);
        if (key == nullptr) {
            m_file.keys.push_back({m_keyName, {}});
            key = &m_file.keys.back();
        }
        key->set(name, RegValue::dword(value));
        m_dirty = true;
        return true;
    }

    std::optional<std::string> queryText(std::string_view name) const override {
        const RegFile::Key* key = m_file.find(m_keyName);
        const RegValue* value = key ? key->find(name) : nullptr;
        // Requires the closing zero, both to drop it below and so that the length is never taken
        // from an empty value.
        if (value == nullptr || value->type != kRegSz || value->data.empty() || value->data.back() != 0) {
            return std::nullopt;
        }
        std::string text(reinterpret_cast<const char*>(value->data.data()), value->data.size() - 1);
        // A text ends at its first zero, as the registry's readers take it.
        text.resize(std::strlen(text.c_str()));
        return text;
    }

    bool setText(std::string_view name, std::string_view value) override {
        RegFile::Key* key = m_file.find(m_keyName);
        if (key == nullptr) {
            m_file.keys.push_back({m_keyName, {}});
            key = &m_file.keys.back();
        }
        key->set(name, RegValue::text(value));
        m_dirty = true;
        return true;
    }

    bool commit() override {
        // Without a set value there is nothing to write, so merely opening a key with create
        // leaves the disk untouched.
        if (!m_dirty) {
            return true;
        }
        // An empty result means success. On failure m_dirty stays set, so another commit() tries
        // again.
        if (!writeFileAtomically(m_path, formatRegFile(m_file)).empty()) {
            return false;
        }
        m_dirty = false;
        return true;
    }

private:
    std::filesystem::path m_path;
    RegFile m_file;
    std::string m_keyName;
    bool m_dirty = false;
};

} // namespace

const RegValue* RegFile::Key::find(std::string_view valueName) const {
    // Value names compare without case, as the registry compares them; the
    // last of several equal names wins, as an import would leave it.
    const RegValue* found = nullptr;
    for (const auto& [n, v] : values) {
        if (equalsNoCase(n, valueName)) {
            found = &v;
        }
    }
    return found;
}

// Replaces the value under an equal name, keeping that name's first spelling and position, or
// appends a new one. parseRegFile adds values through here too, so repeated names in one section
// collapse into one entry holding the last value.
void RegFile::Key::set(std::string_view valueName, RegValue value) {
    for (auto& [n, v] : values) {
        if (equalsNoCase(n, valueName)) {
            v = value;
            return;
        }
    }
    values.emplace_back(std::string(valueName), std::move(value));
}

RegFile::Key* RegFile::find(std::string_view keyName) {
    for (auto& k : keys) {
        if (equalsNoCase(k.name, keyName)) {
            return &k;
        }
    }
    return nullptr;
}

const RegFile::Key* RegFile::find(std::string_view keyName) const {
    // The search changes nothing, so the const form can borrow the other one; its result becomes
    // const again on return.
    return const_cast<RegFile*>(this)->find(keyName);
}

// Skips a UTF-8 byte order mark, checks the header, then takes each line as blank, comment,
// section or value.
std::optional<RegFile> parseRegFile(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    const std::vector<std::string> lines = logicalLines(text);
    // The header must be the very first line; even a blank line before it fails the file.
    if (lines.empty() || trim(lines.front()) != kHeader) {
        return std::nullopt;
    }
    RegFile file;
    RegFile::Key* current = nullptr;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = trim(lines[i]);
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            // Refuses "[]" and the "[-name]" form that deletes a key. The size is tested before
            // line[1] is read.
            if (line.back() != ']' || line.size() < 3 || line[1] == '-') {
                return std::nullopt;
            }
            const std::string_view name = line.substr(1, line.size() - 2);
            if (name.find_first_of("[]") != std::string_view::npos) {
                return std::nullopt;
            }
            // A section that appears twice is merged into its first appearance. The pointer is
            // fetched again at each section line, so adding a key cannot leave a stale one in use.
            current = file.find(name);
            if (current == nullptr) {
                file.keys.push_back({std::string(name), {}});
                current = &file.keys.back();
            }
            continue;
        }
        // A value needs a section above it and a quoted name, so the "@" form for a key's default
        // value is refused.
        if (current == nullptr || line.front() != '"') {
            return std::nullopt;
        }
        auto name = parseQuoted(line);
        if (!name) {
            return std::nullopt;
        }
        line = trim(line);
        if (line.empty() || line.front() != '=') {
            return std::nullopt;
        }
        line.remove_prefix(1);
        auto value = parseData(line);
        if (!value) {
            return std::nullopt;
        }
        current->set(*name, std::move(*value));
    }
    return file;
}

// Writes sections and values in their stored order, with plain line feeds and no byte order mark,
// which parseRegFile accepts. Comment lines were dropped in parsing, so a rewritten file loses
// them.
std::string formatRegFile(const RegFile& file) {
    std::string out(kHeader);
    out += "\n\n";
    for (const auto& key : file.keys) {
        out += "[" + key.name + "]\n";
        for (const auto& [name, value] : key.values) {
            out += formatQuoted(name) + "=" + formatData(value) + "\n";
        }
        out += "\n";
    }
    return out;
}

std::filesystem::path defaultSettingsFilePath() {
    return platform::userConfigFolder() / "Kestrova" / "Tilemoor.reg";
}

RegFileStore::RegFileStore(std::filesystem::path path, std::string keyName)
    : m_path(std::move(path)), m_keyName(std::move(keyName)) {}

std::optional<RegFile> RegFileStore::readFile(bool* fileMissing) const {
    *fileMissing = false;
    std::error_code ec;
    const auto status = std::filesystem::status(m_path, ec);
    // A status that cannot be read, for instance for lack of access to the folder, counts as
    // missing too.
    if (ec || !std::filesystem::exists(status)) {
        *fileMissing = true;
        return std::nullopt;
    }
    // Checked before opening, since opening a pipe could block. The status follows symbolic links,
    // so a link to a regular file passes.
    if (!std::filesystem::is_regular_file(status)) {
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(m_path, ec);
    if (ec || size > kMaxFileSize) {
        return std::nullopt;
    }
    std::ifstream in(m_path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // One byte more than announced shows a file that grew meanwhile.
    std::string text;
    text.resize(static_cast<std::size_t>(size) + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Asking for one byte too many normally hits the end of the file, so the stream's state says
    // nothing here and the count decides: a 300-byte file is asked for 301 and yields 300.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > size) {
        return std::nullopt;
    }
    return parseRegFile(text);
}

// Reads and parses the file anew on each call. A file that cannot be parsed counts as having no
// key, so LoadSettings then leaves its sink alone.
bool RegFileStore::keyExists() {
    bool missing = false;
    const auto file = readFile(&missing);
    return file && file->find(m_keyName) != nullptr;
}

std::unique_ptr<RegistryKey> RegFileStore::openKey(bool create) {
    bool missing = false;
    auto file = readFile(&missing);
    if (file && file->find(m_keyName) != nullptr) {
        return std::make_unique<RegFileKey>(m_path, std::move(*file), m_keyName);
    }
    if (!create) {
        return nullptr;
    }
    // A file we cannot read back as settings holds nothing we could keep; the
    // new key replaces it when the values are committed.
    if (!file) {
        file.emplace();
    }
    // Added in memory only, beside any other keys the file holds; the file itself appears or
    // changes at commit().
    file->keys.push_back({m_keyName, {}});
    return std::make_unique<RegFileKey>(m_path, std::move(*file), m_keyName);
}

// Returns an empty string on success, else a text saying why it failed.
std::string writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    // A bare file name has no parent, and create_directories needs a real folder to work on.
    const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return ec.message();
    }
    try {
        platform::ReplacementFile file(path);
        if (!platform::writeAll(file.fd(), bytes.data(), bytes.size())) {
            // Fetched before any other call can overwrite the system's last error. A write that
            // fell short without leaving an error is reported as a full disk.
            const platform::ErrorCode error = platform::lastError();
            file.throwIfUnwritable();
            return platform::errorText(error != 0 ? error : platform::noSpaceError());
        }
        // Reached only once every byte is written; the failure paths above leave without
        // committing.
        file.commit();
    } catch (const platform::FileFailure& failure) {
        if (failure.kind() == platform::FileFailure::Kind::NotRegularFile) {
            return "not a regular file";
        }
        return failure.what();
    }
    return {};
}

} // namespace quiltora::settings
