/*
 * Turns text into a form that shows literally in HTML by writing the five markup characters as
 * character references. Every other byte passes through unchanged.
 */
#include "server/htmltext.h"

namespace parvex {

std::string HtmlEscape(std::string_view text) {
    std::string result;
    result.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '"': result += "&quot;"; break;
        case '\'': result += "&#39;"; break;
        default: result += c;
        }
    }
    return result;
}

}  // namespace parvex
