// Lists of records kept one per line in a data file (events, plug-ins).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parvex {

// The record lines of a data file as read (not trimmed), without lines that
// are blank; none when the file does not exist.
std::vector<std::string> ReadRecordLines(const std::string& path);

// Replaces the file with the lines, atomically.
void WriteRecordLines(const std::string& path, const std::vector<std::string>& lines);

// A whole number field; throws Exception "'<text>' is not a valid integer value".
int StrictInt(std::string_view text);

// Builds one record line, refusing values that would shift its fields.
class RecordLine {
public:
    // A one-line field: '|', CR, LF and the byte 0xFA are refused.
    RecordLine& Add(std::string_view value);
    // A multi-line field already in stored form (line breaks as 0xFA):
    // '|', CR and LF are refused.
    RecordLine& AddMultiLine(std::string_view value);
    const std::string& Text() const { return text_; }

private:
    void Append(std::string_view value, std::string_view refused);
    std::string text_;
    bool first_ = true;
};

}  // namespace parvex
