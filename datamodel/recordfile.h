// Lists of records kept one per line in a data file (groups, events,
// plug-ins), and how their writers change the file.
//
// Other programs read and write the same files at any moment: the
// configuration utility's editors, the server's administration pages, an
// administrator's text editor. So a list remembers the line each record was
// read from, and a save changes on the file, as it is at that moment and
// under its lock, only the records the list changed: a record another
// program added or changed meanwhile stays, and a line this program could
// not read stays as it stands.
#pragma once

#include "datamodel/record.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parvex {

// A line of a data file that holds text, as read (not trimmed), with its
// number in the file (from 1).
struct NumberedLine {
    int Number = 0;
    std::string Text;
};
// The lines of a data file's text that are not blank.
std::vector<NumberedLine> RecordLinesOf(std::string_view content);

// The record lines of a data file as read (not trimmed), without lines that
// are blank; none when the file does not exist.
std::vector<std::string> ReadRecordLines(const std::string& path);

// The text of a data file, "" when it does not exist.
std::string ReadDataFileOrNothing(const std::string& path);

// Names a line a load left out in the main log (ReportDataFileProblem): the
// file, the line's number and why.
void ReportUnreadableLine(const std::string& path, int lineNumber, std::string_view why);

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

// One record of a writer's list: the line it read (none: a record it added)
// and the line to store (the same: unchanged; none: it removed the record).
struct RecordEdit {
    std::optional<std::string> Before;
    std::optional<std::string> After;
};

// What a list file asks of its writers beyond its lines.
struct RecordFileRules {
    // The key of a record line (a group's name): a record whose line another
    // program changed is still found by it, and no record may take a key
    // another line holds (compared ignoring case). Empty: records have no key.
    std::function<std::string(std::string_view line)> Key;
    // The error of an edit that gives a record a key another line holds.
    std::string KeyTaken;
    // The lines a file that does not exist yet starts with.
    std::vector<std::string> NewFile;
    // Throws Exception for a file (its text as it is) that must not be
    // written now: one that another program is writing in place.
    std::function<void(const std::string& content)> Refuse;
};

// Applies a list's records (in list order, with those it removed) to the
// file as it is at this moment, as one step under its lock. Each record finds
// the line it read (one that no other record found), else, for records with
// a key, the line of that key; a found line is replaced or removed, and the
// lines found keep the list's order in the places they take. An added
// record, and a changed one whose line another program changed or removed,
// is appended; an unchanged or removed one whose line is gone needs nothing.
// Every other line stays as it stands: records of other programs, lines that
// cannot be read, blank lines, a byte order mark. Nothing is written when
// nothing changes. Throws Exception, writing nothing, for a key taken and
// for what Refuse refuses. Returns the file's text afterwards.
std::string ApplyRecordEdits(const std::string& path, const std::vector<RecordEdit>& edits,
                             const RecordFileRules& rules = {});

// Where each record of a list in memory came from: the line it was read from
// and the line the list would have written for it then, position by
// position, with the records removed since. A save turns them into the edits
// of the records changed since.
class RecordOrigins {
public:
    // Nothing is known: before a load.
    void Forget();
    // The next position holds a record read from Line, which the list writes
    // as Built ("" when it cannot write it).
    void Read(std::string line, std::string built);
    // The next position holds a record added since.
    void Added();
    // The record at the position is removed.
    void Removed(size_t index);
    // Every record is removed.
    void RemovedAll();
    // Two records change places.
    void Exchange(size_t first, size_t second);

    // The records for ApplyRecordEdits, none when the list has not changed
    // since it was read: Build(i) makes the line of the record at position i
    // now (and may throw). A record read whose line could be made neither
    // when it was read nor now is left as it stands. Made receives the line
    // made for each position (none where nothing is to be written).
    std::vector<RecordEdit> Edits(const std::function<std::string(size_t index)>& build,
                                  std::vector<std::optional<std::string>>& made) const;
    // After those edits were stored: the list as it is counts as read.
    void Saved(const std::vector<std::optional<std::string>>& made);

private:
    struct Origin {
        std::string Line;
        std::string Built;
    };
    std::vector<std::optional<Origin>> origins_;
    std::vector<Origin> removed_;
    bool moved_ = false;
};

// The owned, ordered records of one list file (events, plug-ins): one record
// per line.
template <typename Item>
class RecordList {
public:
    int Count() const { return int(items_.size()); }
    Item& Items(int index) { return *items_.at(size_t(index)); }
    const Item& Items(int index) const { return *items_.at(size_t(index)); }
    Item& Add() {
        origins_.Added();
        return *items_.emplace_back(std::make_unique<Item>());
    }
    void Delete(int index) {
        items_.at(size_t(index));  // out of range throws
        origins_.Removed(size_t(index));
        items_.erase(items_.begin() + ptrdiff_t(index));
    }
    void Clear() {
        origins_.RemovedAll();
        items_.clear();
    }
    // The list owns the given item from now on, in place of the one there
    // (the same record, changed).
    void SetItem(int index, std::unique_ptr<Item> item) { items_.at(size_t(index)) = std::move(item); }
    // The two items change places; false (and nothing changes) when either
    // position is out of range. Their lines change places at the next save.
    bool Exchange(int first, int second) {
        if (first < 0 || second < 0 || first >= Count() || second >= Count()) return false;
        std::swap(items_[size_t(first)], items_[size_t(second)]);
        origins_.Exchange(size_t(first), size_t(second));
        return true;
    }

protected:
    using Parse = void (*)(const std::string& line, Item& item);
    using LineText = std::string (*)(const Item& item);

    // Replaces the list with the records of the file. A line Parse throws for
    // is left out and named in the main log; the rest loads.
    void LoadRecords(const std::string& path, Parse parse, LineText lineText) {
        std::vector<std::unique_ptr<Item>> loaded;
        origins_.Forget();
        const std::string content = ReadDataFileOrNothing(path);
        for (NumberedLine& line : RecordLinesOf(content)) {
            auto item = std::make_unique<Item>();
            try {
                parse(line.Text, *item);
            } catch (const std::exception& e) {
                ReportUnreadableLine(path, line.Number, e.what());
                continue;
            }
            origins_.Read(std::move(line.Text), BuiltOrNothing(*item, lineText));
            loaded.push_back(std::move(item));
        }
        items_ = std::move(loaded);
    }
    // Writes the records changed since the load (or the last save) into the
    // file as it is now; nothing when none changed. Throws Exception, writing
    // nothing, for a value a record cannot hold.
    void SaveRecords(const std::string& path, LineText lineText) {
        std::vector<std::optional<std::string>> made;
        const std::vector<RecordEdit> edits =
            origins_.Edits([&](size_t index) { return lineText(*items_[index]); }, made);
        if (edits.empty()) return;
        ApplyRecordEdits(path, edits);
        origins_.Saved(made);
    }

    std::vector<std::unique_ptr<Item>> items_;

private:
    static std::string BuiltOrNothing(const Item& item, LineText lineText) {
        try {
            return lineText(item);
        } catch (const std::exception&) {
            return {};
        }
    }
    RecordOrigins origins_;
};

}  // namespace parvex
