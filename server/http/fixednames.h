// The product's own fixed file names (templates, the pictures of the
// administration pages, header files) came from a system whose file names
// ignore case, and the pages name them in more than one spelling. They are
// found ignoring ASCII case; every other file name is exact.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parvex {

// The full path of the entry Name in Folder: the exact name when it exists,
// else the first entry (in byte order of the names) that equals Name ignoring
// ASCII case. Nothing when there is none or Name is empty, ".", "..", or
// holds a '/'.
std::optional<std::string> FindFileIgnoringCase(const std::string& folder, std::string_view name);

}  // namespace parvex
