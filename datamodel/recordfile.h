// Lists of records kept one per line in a data file (events, plug-ins).
#pragma once

#include "datamodel/record.h"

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
    // Appends a field; throws Exception naming the field when its value holds
    // a character its kind cannot store.
    RecordLine& Add(std::string_view fieldName, std::string_view value, FieldKind kind = FieldKind::Plain);
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    bool first_ = true;
};

}  // namespace parvex
