// The fields of a form a browser posts (application/x-www-form-urlencoded):
// "name=value" pairs joined by '&', '+' standing for a blank and "%XX" for a
// byte. Names are found ignoring ASCII case; the first field of a name
// counts; a missing field reads as empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parvex {

// '+' becomes a blank and every "%XX" (two hex digits) its byte; a '%' not
// followed by two hex digits stays as it is.
std::string DecodeFormValue(std::string_view text);

class FormFields {
public:
    explicit FormFields(std::string_view body);

    bool Has(std::string_view name) const;
    // The decoded value, "" when the form has no such field.
    std::string Text(std::string_view name) const;
    // A check box: true when the value is "on" in any letter case.
    bool Check(std::string_view name) const;
    // The value as a decimal integer, Default when it is not one.
    int64_t Number(std::string_view name, int64_t fallback) const;
    // A multi-line text box as the data files keep it: every CR becomes '|'
    // and every LF is removed.
    std::string Lines(std::string_view name) const;

    const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

private:
    const std::string* Find(std::string_view name) const;

    std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace parvex
