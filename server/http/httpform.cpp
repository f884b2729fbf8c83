/*
 * Parses a urlencoded form body into decoded name and value pairs, kept in the order they arrive,
 * and reads fields from them. The constructor decodes every pair once. Every accessor goes through
 * Find, a linear search that ignores case and stops at the first match. The accessors then derive
 * text, check-box, number or multi-line values from what Find returns.
 */
#include "server/http/httpform.h"

#include "datamodel/helpers.h"

namespace parvex {

namespace {

// Returns -1 for any character that is not a hex digit, which the decoder treats as no escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string DecodeFormValue(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

FormFields::FormFields(std::string_view body) {
    std::size_t start = 0;
    // The loop runs while start is at most the body's size, so the last pair is still read. Empty
    // pairs, such as those from "a=1&&b=2" or a trailing '&', are skipped.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            const std::string_view name = pair.substr(0, eq);
            // A pair without '=' is a field with an empty value. Only the first '=' splits the
            // pair, so "a=b=c" gives field a with the value "b=c".
            const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
            fields_.emplace_back(DecodeFormValue(name), DecodeFormValue(value));
        }
        start = end + 1;
    }
}

const std::string* FormFields::Find(std::string_view name) const {
    for (const auto& [fieldName, value] : fields_)
        if (SameText(fieldName, name)) return &value;
    return nullptr;
}

bool FormFields::Has(std::string_view name) const { return Find(name) != nullptr; }

std::string FormFields::Text(std::string_view name) const {
    const std::string* value = Find(name);
    return value ? *value : std::string();
}

bool FormFields::Check(std::string_view name) const { return SameText(Text(name), "on"); }

int64_t FormFields::Number(std::string_view name, int64_t fallback) const {
    return TextToInt(Text(name), fallback);
}

std::string FormFields::Lines(std::string_view name) const {
    // For example, "x", CR, LF, "y" becomes "x|y", and a bare LF between lines is dropped without
    // leaving a marker.
    return DeleteChar(ReplaceChar(Text(name), '\r', '|'), '\n');
}

}  // namespace parvex
