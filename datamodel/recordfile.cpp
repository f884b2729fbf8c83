/*
 * Applies a list's record edits to a one-record-per-line data file as the file stands at save
 * time, and tracks where each record in memory came from so that a save knows which edits to make.
 * RecordOrigins turns a list's positions into RecordEdit pairs: the line that was read and the
 * line to store. ApplyRecordEdits runs inside RewriteDataFile. It gives EditedLines the removals
 * first, then the kept records in list order, then reorders the matched lines and joins the
 * result. EditedLines lets one edit at most claim each file line, matching by exact text first and
 * by key second.
 */
#include "datamodel/recordfile.h"

#include "datamodel/datafile.h"
#include "datamodel/helpers.h"

#include <algorithm>

namespace parvex {

namespace {

// The UTF-8 byte order mark, put back in front of the rewritten text when the file began with it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The lines of a file being changed, each found by at most one edit.
class EditedLines {
public:
    // found_ marks the lines an edit has already claimed and removed_ marks the lines to drop, one
    // flag per line. rules_ is only a reference, so the rules must outlive this object.
    EditedLines(std::vector<std::string> lines, const RecordFileRules& rules)
        : lines_(std::move(lines)), found_(lines_.size(), false), removed_(lines_.size(), false), rules_(rules) {}

    // A record removed: its line goes, when it is still there.
    void Remove(const std::string& before) {
        // Marking the line found stops a later Keep from claiming it. A line already gone from the
        // file leaves everything unchanged.
        if (const std::optional<size_t> at = Find(before)) {
            found_[*at] = true;
            removed_[*at] = true;
            changed_ = true;
        }
    }

    // The next record of the list, in list order.
    void Keep(const RecordEdit& edit) {
        std::optional<size_t> at;
        if (edit.Before) at = Find(*edit.Before);
        // An added record (no Before) always counts as edited. A read record counts only when its
        // text changed, e.g. Before "a|1", After "a|2".
        const bool edited = !edit.Before || *edit.Before != *edit.After;
        if (at) {
            found_[*at] = true;
            // Every matched record goes into kept_ in list order, edited or not, so that Order can
            // place it.
            kept_.push_back(*at);
            // An unchanged record found by its key keeps the line another
            // program wrote.
            if (edited && lines_[*at] != *edit.After) {
                lines_[*at] = *edit.After;
                changed_ = true;
            }
        } else if (edited) {
            // Added, or changed here while another program changed or
            // removed it there: the change is not lost.
            appended_.push_back(*edit.After);
            changed_ = true;
        }
        // Only an added record, or one whose key changed ignoring case, needs its key checked.
        // Renaming Staff to staff adds nothing; renaming Staff to Crew adds Crew.
        if (edited && rules_.Key) {
            const std::string key = rules_.Key(*edit.After);
            if (!key.empty() && !(edit.Before && SameText(rules_.Key(*edit.Before), key))) newKeys_.push_back(key);
        }
    }

    // The records found keep the list's order among themselves, in the
    // places their lines take; every other line stays where it is.
    void Order() {
        std::vector<size_t> places = kept_;
        std::sort(places.begin(), places.end());
        std::vector<std::string> texts;
        for (size_t at : kept_) texts.push_back(lines_[at]);
        for (size_t i = 0; i < places.size(); ++i) {
            if (lines_[places[i]] == texts[i]) continue;
            lines_[places[i]] = texts[i];
            changed_ = true;
        }
    }

    bool Changed() const { return changed_; }

    // The lines as they are to be written; throws when a key given to a
    // record is held by another line.
    std::vector<std::string> Result() const {
        std::vector<std::string> result;
        for (size_t i = 0; i < lines_.size(); ++i)
            if (!removed_[i]) result.push_back(lines_[i]);
        if (!appended_.empty()) {
            while (!result.empty() && Trim(result.back()).empty()) result.pop_back();
            result.insert(result.end(), appended_.begin(), appended_.end());
        }
        // Each new key is counted over the final lines, including the record that holds it, so a
        // second holder means another line already has that key.
        for (const std::string& key : newKeys_) {
            int holders = 0;
            for (const std::string& line : result)
                if (SameText(rules_.Key(line), key)) ++holders;
            if (holders > 1) throw Exception(rules_.KeyTaken);
        }
        return result;
    }

private:
    // The line an edit read: the same text, else (records with a key) the
    // line of the same key; one no other edit found.
    std::optional<size_t> Find(const std::string& before) const {
        // Exact text is tried before the key, so among duplicate lines each edit gets the next
        // unclaimed copy.
        for (size_t i = 0; i < lines_.size(); ++i)
            if (!found_[i] && lines_[i] == before) return i;
        if (!rules_.Key) return std::nullopt;
        const std::string key = rules_.Key(before);
        // An empty key never matches by key, so such a record is found only by its exact text.
        if (key.empty()) return std::nullopt;
        for (size_t i = 0; i < lines_.size(); ++i)
            if (!found_[i] && rules_.Key(lines_[i]) == key) return i;
        return std::nullopt;
    }

    std::vector<std::string> lines_;
    std::vector<bool> found_, removed_;
    // kept_ holds matched line indices in list order. appended_ holds the lines of records that
    // matched no line. newKeys_ holds the keys that Result must find only once.
    std::vector<size_t> kept_;
    std::vector<std::string> appended_;
    std::vector<std::string> newKeys_;
    const RecordFileRules& rules_;
    bool changed_ = false;
};

}  // namespace

std::vector<NumberedLine> RecordLinesOf(std::string_view content) {
    std::vector<NumberedLine> records;
    // number counts every line, blank ones included, so a reported number matches the line in the
    // file. With a blank second line, the third line is numbered 3. Lines stay untrimmed; Trim
    // only decides whether a line is blank.
    int number = 0;
    for (std::string& line : SplitDataLines(content)) {
        ++number;
        if (!Trim(line).empty()) records.push_back({number, std::move(line)});
    }
    return records;
}

std::vector<std::string> ReadRecordLines(const std::string& path) {
    std::vector<std::string> records;
    for (NumberedLine& line : RecordLinesOf(ReadDataFileOrNothing(path))) records.push_back(std::move(line.Text));
    return records;
}

// A missing file reads as empty text, which yields no records.
std::string ReadDataFileOrNothing(const std::string& path) { return ReadDataFile(path).value_or(std::string()); }

void ReportUnreadableLine(const std::string& path, int lineNumber, std::string_view why) {
    ReportDataFileProblem("Line " + std::to_string(lineNumber) + " of \"" + path +
                          "\" cannot be read and is left out: " + std::string(why));
}

int StrictInt(std::string_view text) {
    // INT64_MIN doubles as the failure mark, so that exact text is refused too. The range check
    // then limits the value to 32 bits: "3000000000" throws, while "+7" gives 7.
    const int64_t value = TextToInt(text, INT64_MIN);
    if (value == INT64_MIN || value < INT32_MIN || value > INT32_MAX)
        throw Exception("'" + std::string(text) + "' is not a valid integer value");
    return int(value);
}

RecordLine& RecordLine::Add(std::string_view fieldName, std::string_view value, FieldKind kind) {
    // The check runs before anything is appended, so a refused value leaves the line as it was.
    CheckFieldValue(fieldName, value, kind);
    // The flag, not text_.empty(), decides whether a separator goes first, so an empty first field
    // still counts. Adding "" then "x" puts a separator before x.
    if (!first_) text_ += kFieldSep;
    first_ = false;
    text_ += value;
    return *this;
}

std::string ApplyRecordEdits(const std::string& path, const std::vector<RecordEdit>& edits,
                             const RecordFileRules& rules) {
    std::string after;
    RewriteDataFile(path, [&](const std::optional<std::string>& current) -> std::optional<std::string> {
        // Refuse sees the file's current text before any edit is matched against it.
        if (current && rules.Refuse) rules.Refuse(*current);
        EditedLines lines(current ? SplitDataLines(*current) : rules.NewFile, rules);
        // Removals go before any kept record, so a kept record searching by key cannot claim the
        // line that a removed record read.
        for (const RecordEdit& edit : edits)
            if (!edit.After) lines.Remove(*edit.Before);
        for (const RecordEdit& edit : edits)
            if (edit.After) lines.Keep(edit);
        lines.Order();
        // When nothing changed, no new text is returned and after holds the current text ("" for a
        // missing file). A missing file with NewFile lines is still created with those lines.
        if (!lines.Changed() && (current || rules.NewFile.empty())) {
            after = current.value_or(std::string());
            return std::nullopt;
        }
        const bool byteOrderMark = current && current->starts_with(kByteOrderMark);
        after = (byteOrderMark ? std::string(kByteOrderMark) : std::string()) + JoinLines(lines.Result());
        return after;
    });
    // after is filled inside the callback, so this is the text the callback last produced.
    return after;
}

// ---------------------------------------------------------------------------

void RecordOrigins::Forget() {
    origins_.clear();
    removed_.clear();
    moved_ = false;
}

void RecordOrigins::Read(std::string line, std::string built) {
    origins_.push_back(Origin{std::move(line), std::move(built)});
}

// An empty entry marks a position with no read line, so Edits sends it as an added record.
void RecordOrigins::Added() { origins_.emplace_back(); }

void RecordOrigins::Removed(size_t index) {
    // An out-of-range index is ignored. A read record's origin moves to removed_ and becomes a
    // removal edit; an added record leaves nothing to remove.
    if (index >= origins_.size()) return;
    if (origins_[index]) removed_.push_back(std::move(*origins_[index]));
    origins_.erase(origins_.begin() + ptrdiff_t(index));
}

void RecordOrigins::RemovedAll() {
    while (!origins_.empty()) Removed(origins_.size() - 1);
}

void RecordOrigins::Exchange(size_t first, size_t second) {
    if (first >= origins_.size() || second >= origins_.size()) return;
    std::swap(origins_[first], origins_[second]);
    // moved_ makes Edits return edits even when no line's text changed, so that the new order
    // reaches the file.
    moved_ = true;
}

std::vector<RecordEdit> RecordOrigins::Edits(const std::function<std::string(size_t index)>& build,
                                             std::vector<std::optional<std::string>>& made) const {
    std::vector<RecordEdit> edits;
    // Moves and removals alone already count as a change.
    bool changed = moved_ || !removed_.empty();
    for (const Origin& gone : removed_) edits.push_back({gone.Line, std::nullopt});
    made.assign(origins_.size(), std::nullopt);
    for (size_t i = 0; i < origins_.size(); ++i) {
        const std::optional<Origin>& origin = origins_[i];
        std::string line;
        try {
            line = build(i);
        } catch (const std::exception&) {
            // A record read as it stands, which could not be written then
            // either, is left alone; a change that cannot be stored is refused.
            if (!origin || !origin->Built.empty()) throw;
            edits.push_back({origin->Line, origin->Line});
            continue;
        }
        if (origin && origin->Built == line) {
            // An unchanged record is still sent, with Before equal to After, so ApplyRecordEdits
            // can match it and keep it in list order. Example: after reading A and B and calling
            // Exchange(0, 1), the edits are {B,B} and {A,A}, and Order swaps their lines.
            edits.push_back({origin->Line, origin->Line});
            continue;
        }
        made[i] = line;
        changed = true;
        edits.push_back({origin ? std::optional<std::string>(origin->Line) : std::nullopt, line});
    }
    // With no change there are no edits at all, so SaveRecords writes nothing.
    if (!changed) edits.clear();
    return edits;
}

void RecordOrigins::Saved(const std::vector<std::optional<std::string>>& made) {
    removed_.clear();
    moved_ = false;
    // A made line becomes both the read line and the built line, as if just loaded. Positions
    // where nothing was made keep their origin.
    for (size_t i = 0; i < origins_.size() && i < made.size(); ++i)
        if (made[i]) origins_[i] = Origin{*made[i], *made[i]};
}

}  // namespace parvex
