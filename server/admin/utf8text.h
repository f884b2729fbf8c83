// Character counts and cuts of UTF-8 text, for the column layouts of the
// administration pages: a name is shortened and padded by characters, never
// cut inside a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parvex {

// Number of characters: every byte that does not continue a multi-byte
// sequence starts one (a stray byte counts as a character of its own).
inline std::size_t Utf8Length(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

// Byte offset where character number Index (from 0) starts; the text's size
// when it has no more characters.
inline std::size_t Utf8Offset(std::string_view text, std::size_t index) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == index) return i;
            ++seen;
        }
    }
    return text.size();
}

// The first Count characters.
inline std::string Utf8Left(std::string_view text, std::size_t count) {
    return std::string(text.substr(0, Utf8Offset(text, count)));
}

// The last Count characters.
inline std::string Utf8Right(std::string_view text, std::size_t count) {
    const std::size_t length = Utf8Length(text);
    if (count >= length) return std::string(text);
    return std::string(text.substr(Utf8Offset(text, length - count)));
}

}  // namespace parvex
