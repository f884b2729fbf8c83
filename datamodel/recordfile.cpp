#include "datamodel/recordfile.h"

#include "datamodel/datafile.h"
#include "datamodel/helpers.h"

namespace parvex {

std::vector<std::string> ReadRecordLines(const std::string& path) {
    std::vector<std::string> records;
    const auto content = ReadDataFile(path);
    if (!content) return records;
    for (auto& line : SplitLines(*content))
        if (!Trim(line).empty()) records.push_back(std::move(line));
    return records;
}

void WriteRecordLines(const std::string& path, const std::vector<std::string>& lines) {
    WriteDataFile(path, JoinLines(lines));
}

int StrictInt(std::string_view text) {
    const int64_t value = TextToInt(text, INT64_MIN);
    if (value == INT64_MIN || value < INT32_MIN || value > INT32_MAX)
        throw Exception("'" + std::string(text) + "' is not a valid integer value");
    return int(value);
}

RecordLine& RecordLine::Add(std::string_view fieldName, std::string_view value, FieldKind kind) {
    CheckFieldValue(fieldName, value, kind);
    if (!first_) text_ += kFieldSep;
    first_ = false;
    text_ += value;
    return *this;
}

}  // namespace parvex
