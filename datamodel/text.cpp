// Record convention and text helpers.
#include "datamodel/helpers.h"

#include <charconv>

namespace parvex {

namespace {

// Every byte up to space, control characters included, counts as whitespace. The unsigned cast
// keeps bytes above 127 from being trimmed.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

// Only ASCII letters change case, so every case-insensitive comparison here folds ASCII alone.
char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

std::string Trim(std::string_view s) {
    size_t begin = 0, end = s.size();
    while (begin < end && IsTrimmed(s[begin])) ++begin;
    while (end > begin && IsTrimmed(s[end - 1])) --end;
    return std::string(s.substr(begin, end - begin));
}

int CountFields(std::string_view s, char sep) {
    // There is one more field than separators: "" gives 1 and "a|b" gives 2.
    int count = 1;
    for (char c : s)
        if (c == sep) ++count;
    return count;
}

// Fields count from 1 and come back trimmed. A number below 1 or past the last field gives "".
// Example: GetField("a| b |c", 2, '|') gives "b".
std::string GetField(std::string_view s, int n, char sep) {
    if (n < 1) return {};
    size_t start = 0;
    for (int piece = 1;; ++piece) {
        size_t stop = s.find(sep, start);
        if (stop == std::string_view::npos) stop = s.size();  // the implied final separator
        if (piece == n) return Trim(s.substr(start, stop - start));
        if (stop >= s.size()) return {};
        start = stop + 1;
    }
}

bool ListContains(std::string_view list, std::string_view item, char sep) {
    // Only ASCII case is ignored. GetField trims each piece but the item is not trimmed, so an
    // item with outer spaces never matches.
    const std::string wanted = UpperCase(item);
    // One piece more than CountFields: the piece after the implied separator
    // is empty, so the empty item is found in every list.
    const int pieces = CountFields(list, sep) + 1;
    for (int i = 1; i <= pieces; ++i)
        if (UpperCase(GetField(list, i, sep)) == wanted) return true;
    return false;
}

std::string RepeatChar(char c, int count) {
    return count < 1 ? std::string() : std::string(size_t(count), c);
}

std::string ReplaceAll(std::string_view s, std::string_view oldText, std::string_view newText) {
    if (oldText.empty()) return std::string(s);
    // Searching the result just after each inserted text is the same as
    // searching the original just after each hit, so inserted text is never
    // searched again.
    const std::string haystack = LowerCase(s);
    const std::string needle = LowerCase(oldText);
    // Lower-casing keeps lengths, so hit positions in haystack index the original s, and the text
    // between hits is copied with its case intact. Example: ReplaceAll("aXa", "x", "yy") gives
    // "ayya".
    std::string result;
    size_t done = 0;
    for (size_t hit = haystack.find(needle); hit != std::string::npos;
         hit = haystack.find(needle, done)) {
        result.append(s.substr(done, hit - done));
        result.append(newText);
        done = hit + oldText.size();
    }
    result.append(s.substr(done));
    return result;
}

std::string BoolToText(bool value) { return value ? "1" : "0"; }

// Only "1" is true; "true" or "01" read as false.
bool TextToBool(std::string_view text) { return text == "1"; }

int64_t TextToInt(std::string_view text, int64_t defaultValue) {
    // One leading '+' is dropped because from_chars does not accept it. The whole text must be a
    // number, so "12 " or an out-of-range value gives the default.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return defaultValue;
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return defaultValue;
    return value;
}

std::string HtmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string Dequote(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return std::string(text.substr(1, text.size() - 2));
    // A lone quote counts as an empty quoted text. A text quoted on one side only is kept as it
    // is.
    if (text == "\"") return {};
    return std::string(text);
}

std::string ReplaceChar(std::string_view text, char oldChar, char newChar) {
    std::string result(text);
    for (char& c : result)
        if (c == oldChar) c = newChar;
    return result;
}

std::string DeleteChar(std::string_view text, char c) {
    std::string result;
    result.reserve(text.size());
    for (char ch : text)
        if (ch != c) result += ch;
    return result;
}

std::string UpperCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = ToUpper(c);
    return result;
}

std::string LowerCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = ToLower(c);
    return result;
}

bool SameText(std::string_view a, std::string_view b) {
    // Lengths are compared first, then the texts byte by byte with ASCII case folded.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ToLower(a[i]) != ToLower(b[i])) return false;
    return true;
}

std::string EncodeFieldText(std::string_view text, char lineBreak) {
    std::string stored;
    stored.reserve(text.size());
    for (char c : text) {
        // LF is dropped, and both CR and lineBreak become kStoredLineBreak, so "a\r\nb" is stored
        // as a, one stored break, then b. Decoding turns each stored break back into lineBreak,
        // not into CR.
        if (c == '\n') continue;
        stored += (c == '\r' || c == lineBreak) ? kStoredLineBreak : c;
    }
    return stored;
}

std::string DecodeFieldText(std::string_view stored, char lineBreak) {
    return ReplaceChar(stored, kStoredLineBreak, lineBreak);
}

}  // namespace parvex
