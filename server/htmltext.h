// Escaping of text that enters an HTML page.
#pragma once

#include <string>
#include <string_view>

namespace parvex {

// The text with '&', '<', '>', '"' and '\'' written as character references,
// so that it shows as it stands both between tags and inside an attribute
// value. Every text that comes from a client, an account, a log or a file
// name passes through it on its way into a page.
std::string HtmlEscape(std::string_view text);

}  // namespace parvex
