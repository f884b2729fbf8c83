// Lists of records kept one per line in a data file (events, plug-ins).
#pragma once

#include "datamodel/record.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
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

// The owned, ordered records of one list file (events, plug-ins): one record
// per line, read and written whole.
template <typename Item>
class RecordList {
public:
    int Count() const { return int(items_.size()); }
    Item& Items(int index) { return *items_.at(size_t(index)); }
    const Item& Items(int index) const { return *items_.at(size_t(index)); }
    Item& Add() { return *items_.emplace_back(std::make_unique<Item>()); }
    void Delete(int index) {
        items_.at(size_t(index));  // out of range throws
        items_.erase(items_.begin() + ptrdiff_t(index));
    }
    void Clear() { items_.clear(); }
    // The list owns the given item from now on, in place of the one there.
    void SetItem(int index, std::unique_ptr<Item> item) { items_.at(size_t(index)) = std::move(item); }
    // The two items change places; false (and nothing changes) when either
    // position is out of range.
    bool Exchange(int first, int second) {
        if (first < 0 || second < 0 || first >= Count() || second >= Count()) return false;
        std::swap(items_[size_t(first)], items_[size_t(second)]);
        return true;
    }

protected:
    // Replaces the list with the records of the file; Parse throws for a line
    // it cannot read, and the load fails with it.
    void LoadRecords(const std::string& path, void (*parse)(const std::string& line, Item& item)) {
        std::vector<std::unique_ptr<Item>> loaded;
        for (const std::string& line : ReadRecordLines(path)) {
            auto item = std::make_unique<Item>();
            parse(line, *item);
            loaded.push_back(std::move(item));
        }
        items_ = std::move(loaded);
    }
    void SaveRecords(const std::string& path, std::string (*lineText)(const Item& item)) const {
        std::vector<std::string> lines;
        for (const auto& item : items_) lines.push_back(lineText(*item));
        WriteRecordLines(path, lines);
    }

    std::vector<std::unique_ptr<Item>> items_;
};

}  // namespace parvex
