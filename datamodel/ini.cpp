// The ini layer.
#include "datamodel/ini.h"

#include "datamodel/helpers.h"

#include <algorithm>
#include <limits>

namespace parvex {

namespace {

// The UTF-8 byte order mark. Parse strips it and remembers it, and Text writes it back.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Blanks are bytes 0 to 32, as in Trim. Only the front is skipped.
std::string_view SkipLeadingBlanks(std::string_view line) {
    size_t start = 0;
    while (start < line.size() && static_cast<unsigned char>(line[start]) <= 32) ++start;
    return line.substr(start);
}

// Any line whose first non-blank character is '[' counts, even "[abc" without ']'. Such a line
// still ends the section before it.
bool IsSectionHeader(std::string_view line) {
    const std::string_view content = SkipLeadingBlanks(line);
    return !content.empty() && content.front() == '[';
}

// Takes the text up to the first ']' (or the end) and trims it, so "  [ Main ] x" gives "Main".
// The line must be a header.
std::string SectionName(std::string_view line) {
    std::string_view content = SkipLeadingBlanks(line).substr(1);
    return Trim(content.substr(0, content.find(']')));
}

// The key of a "key=value" line; nothing for comments and other lines.
std::optional<std::string> KeyName(std::string_view line) {
    const std::string_view content = SkipLeadingBlanks(line);
    // ';' starts a comment, and '[' a header.
    if (content.empty() || content.front() == ';' || content.front() == '[') return std::nullopt;
    const size_t equals = content.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string key = Trim(content.substr(0, equals));
    // A line such as "=5" has an empty key and is not a key line.
    if (key.empty()) return std::nullopt;
    return key;
}

// Everything after the first '=', untrimmed, so "k=a=b" gives "a=b".
std::string_view RawValue(std::string_view line) {
    const size_t equals = line.find('=');
    return equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1);
}

// Cuts at most Limit bytes without splitting a UTF-8 sequence.
std::string Limit(std::string text) {
    // The limit is kIniValueLimit.
    if (text.size() <= kIniValueLimit) return text;
    size_t cut = kIniValueLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text;
}

std::string ReadableValue(std::string_view raw) {
    std::string value = Trim(raw);
    // One pair of matching quotes is removed: "\"a b\"" gives a b, while "'x\"" stays as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return Limit(std::move(value));
}

std::optional<int64_t> ReadNumber(std::string_view text) {
    const int64_t number = TextToInt(text, 0);
    // Reading with two defaults separates a written 0 from text that is no number. "0" gives 0
    // both times, while "abc" gives 0, then 1, so nothing.
    if (number == 0 && TextToInt(text, 1) == 1) return std::nullopt;
    return number;
}

bool HasLineBreakOrNul(std::string_view text) {
    // The explicit length 3 puts the NUL into the set; without it the literal would end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Keeps a written line readable as the same entry: a ']' would end the header early, an '=' in the
// key would split it, and a leading '[' or ';' would make the line a header or a comment.
void CheckWritable(std::string_view section, std::string_view key, std::string_view value) {
    const std::string trimmedSection = Trim(section);
    const std::string trimmedKey = Trim(key);
    if (trimmedSection.empty() || HasLineBreakOrNul(section) || section.find(']') != std::string_view::npos)
        throw Exception("Invalid ini section name: \"" + std::string(section) + "\"");
    if (trimmedKey.empty() || HasLineBreakOrNul(key) || key.find('=') != std::string_view::npos ||
        trimmedKey.front() == '[' || trimmedKey.front() == ';')
        throw Exception("Invalid ini key name: \"" + std::string(key) + "\"");
    if (HasLineBreakOrNul(value))
        throw Exception("The value of \"" + std::string(key) + "\" may not contain line breaks");
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view text) {
    IniDocument document;
    // A mark is recognised only at the very start of the text.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        document.byteOrderMark_ = true;
        text.remove_prefix(kByteOrderMark.size());
    }
    document.lines_ = SplitLines(text);
    return document;
}

std::string IniDocument::Text() const {
    return (byteOrderMark_ ? std::string(kByteOrderMark) : std::string()) + JoinLines(lines_);
}

// The first section with the name, ignoring case. Its range runs from the header to the next
// header or the last line, end excluded. Later sections of the same name are never seen.
std::optional<IniDocument::Range> IniDocument::FindSection(std::string_view section) const {
    const std::string wanted = Trim(section);
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (!IsSectionHeader(lines_[i]) || !SameText(SectionName(lines_[i]), wanted)) continue;
        size_t end = i + 1;
        while (end < lines_.size() && !IsSectionHeader(lines_[end])) ++end;
        return Range{i, end};
    }
    return std::nullopt;
}

// Only the first matching key of the range is found.
std::optional<size_t> IniDocument::FindKey(const Range& range, std::string_view key) const {
    const std::string wanted = Trim(key);
    for (size_t i = range.header + 1; i < range.end; ++i) {
        const auto name = KeyName(lines_[i]);
        if (name && SameText(*name, wanted)) return i;
    }
    return std::nullopt;
}

// Nothing means the key is absent, which differs from an empty value.
std::optional<std::string> IniDocument::Value(std::string_view section, std::string_view key) const {
    const auto range = FindSection(section);
    if (!range) return std::nullopt;
    const auto line = FindKey(*range, key);
    if (!line) return std::nullopt;
    return ReadableValue(RawValue(lines_[*line]));
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
    auto value = Value(section, key);
    // The default is cut too, so a result never exceeds kIniValueLimit.
    return value ? *value : Limit(std::string(defaultValue));
}

int32_t IniDocument::ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const {
    const auto value = Value(section, key);
    if (!value) return defaultValue;
    const auto number = ReadNumber(*value);
    // Text that is no number, or a value outside int32 such as 3000000000, gives the default.
    if (!number || *number < std::numeric_limits<int32_t>::min() || *number > std::numeric_limits<int32_t>::max())
        return defaultValue;
    return int32_t(*number);
}

bool IniDocument::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    const auto value = Value(section, key);
    if (!value) return defaultValue;
    const auto number = ReadNumber(*value);
    // Any non-zero number is true, including "2". "yes" is no number and gives the default.
    return number ? *number != 0 : defaultValue;
}

void IniDocument::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    CheckWritable(section, key, value);
    const auto range = FindSection(section);
    if (!range) {
        // A new section goes at the end, after one blank line unless the last line is already
        // blank.
        if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
        lines_.push_back("[" + Trim(section) + "]");
        lines_.push_back(Trim(key) + "=" + std::string(value));
        return;
    }
    if (const auto line = FindKey(*range, key)) {
        // The key keeps the spelling already in the file, and the whole line is replaced.
        lines_[*line] = *KeyName(lines_[*line]) + "=" + std::string(value);
        return;
    }
    // Inserts after the section's last non-blank line, so blank lines before the next header stay
    // there. With the header at 0, "a=1" at 1, a blank at 2 and the next header at 3, insertAt is
    // 2.
    size_t insertAt = range->header + 1;
    for (size_t i = range->header + 1; i < range->end; ++i)
        if (!Trim(lines_[i]).empty()) insertAt = i + 1;
    lines_.insert(lines_.begin() + std::ptrdiff_t(insertAt), Trim(key) + "=" + std::string(value));
}

void IniDocument::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void IniDocument::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, BoolToText(value));
}

bool IniDocument::DeleteKey(std::string_view section, std::string_view key) {
    const auto range = FindSection(section);
    if (!range) return false;
    const auto line = FindKey(*range, key);
    if (!line) return false;
    // Only the first matching line is removed; a later duplicate stays.
    lines_.erase(lines_.begin() + std::ptrdiff_t(*line));
    return true;
}

bool IniDocument::EraseSection(std::string_view section) {
    const auto range = FindSection(section);
    if (!range) return false;
    // Removes the header and every line up to the next header, comments and blank lines included.
    lines_.erase(lines_.begin() + std::ptrdiff_t(range->header), lines_.begin() + std::ptrdiff_t(range->end));
    return true;
}

bool IniDocument::RenameSection(std::string_view from, std::string_view to) {
    // Only the new name is checked; the placeholder key and the empty value always pass.
    CheckWritable(to, "key", "");
    const auto range = FindSection(from);
    if (!range) return false;
    lines_[range->header] = "[" + Trim(to) + "]";
    return true;
}

bool IniDocument::SectionExists(std::string_view section) const { return FindSection(section).has_value(); }

namespace {

void AddOnce(std::vector<std::string>& names, std::string name) {
    // Duplicates are found ignoring case, and the first spelling is kept.
    const bool known = std::any_of(names.begin(), names.end(), [&](const auto& n) { return SameText(n, name); });
    if (!known) names.push_back(std::move(name));
}

}  // namespace

std::vector<std::string> IniDocument::Sections() const {
    std::vector<std::string> names;
    for (const auto& line : lines_)
        if (IsSectionHeader(line)) AddOnce(names, SectionName(line));
    return names;
}

std::vector<std::string> IniDocument::Keys(std::string_view section) const {
    std::vector<std::string> names;
    const auto range = FindSection(section);
    if (!range) return names;
    for (size_t i = range->header + 1; i < range->end; ++i)
        if (auto name = KeyName(lines_[i])) AddOnce(names, std::move(*name));
    return names;
}

// ---------------------------------------------------------------------------

IniDocument IniFile::Read() const {
    const auto content = ReadDataFile(path_);
    // A missing file reads as an empty document, so every read returns its default.
    return content ? IniDocument::Parse(*content) : IniDocument();
}

void IniFile::Update(const std::function<void(IniDocument&)>& change) const {
    RewriteDataFile(path_, [&](const std::optional<std::string>& current) -> std::optional<std::string> {
        IniDocument document = current ? IniDocument::Parse(*current) : IniDocument();
        change(document);
        std::string text = document.Text();
        // Returning nothing leaves the file unwritten when the text did not change, or when a
        // missing file would stay empty.
        if (current ? text == *current : text.empty()) return std::nullopt;
        return text;
    });
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    // Each read call reads the file again, so a series of reads may see different contents.
    return Read().ReadString(section, key, defaultValue);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const {
    return Read().ReadInteger(section, key, defaultValue);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return Read().ReadBool(section, key, defaultValue);
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
    return Read().Value(section, key).has_value();
}

bool IniFile::SectionExists(std::string_view section) const { return Read().SectionExists(section); }

std::vector<std::string> IniFile::ReadSections() const { return Read().Sections(); }

std::vector<std::string> IniFile::ReadSection(std::string_view section) const { return Read().Keys(section); }

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) const {
    // Each write is its own read, change and rewrite of the file.
    Update([&](IniDocument& ini) { ini.WriteString(section, key, value); });
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) const {
    Update([&](IniDocument& ini) { ini.WriteInteger(section, key, value); });
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) const {
    Update([&](IniDocument& ini) { ini.WriteBool(section, key, value); });
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) const {
    // An absent key leaves the text unchanged, so nothing is written.
    Update([&](IniDocument& ini) { ini.DeleteKey(section, key); });
}

void IniFile::EraseSection(std::string_view section) const {
    Update([&](IniDocument& ini) { ini.EraseSection(section); });
}

}  // namespace parvex
