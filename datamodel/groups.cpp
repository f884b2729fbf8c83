// Groups and the group file.
#include "datamodel/groups.h"

#include "datamodel/datafile.h"
#include "datamodel/helpers.h"
#include "datamodel/options.h"
#include "datamodel/record.h"
#include "datamodel/recordfile.h"

#include <algorithm>

namespace parvex {

namespace {

// The number of fields in a group record: it sizes the array BuildGroup joins, and
// IncompleteReason uses it to tell a whole last line from a cut-off one.
constexpr int kGroupFields = 13;
// Compared with == in LoadText and IncompleteReason, so only this exact letter case counts as the
// built-in group, while FindGroup ignores case.
constexpr std::string_view kBuiltInName = "_Anonymous";

// GetField trims, so " Staff |0" gives "Staff". Save also uses this as the key that matches a
// record of the list to a line of the file.
std::string GroupName(std::string_view line) { return GetField(line, 1, kFieldSep); }

// Why a line is no group record; "" for one.
std::string UnreadableGroupLine(std::string_view line) {
    // A line of text with no '|' at all, such as "Staff", is refused here before its name is
    // looked at.
    if (line.find(kFieldSep) == std::string_view::npos) return "it holds no fields separated by '|'";
    // A line such as " |1|1" has a blank first field, which GetField trims to "".
    if (GroupName(line).empty()) return "the group has no name";
    return {};
}

// BuildGroup throws when a value cannot be stored. A group read from the file is then recorded
// with an empty built text, so one odd line does not stop the load.
std::string BuiltOrNothing(const TGroupItem& group) {
    try {
        return TUserGroups::BuildGroup(group);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

// Loads at once, so a list made this way already holds the file's groups.
TUserGroups::TUserGroups() : fileName_(DataFolder() + "UserGrps.dat") { Load(); }

// Leaves the list empty, so ReadAgain can fill it from text it has already read and checked.
TUserGroups::TUserGroups(Unloaded) : fileName_(DataFolder() + "UserGrps.dat") {}

void TUserGroups::Load() {
    std::optional<std::string> content = ReadDataFile(fileName_);
    if (!content) {
        // Only a file that is not there is made, holding the built-in group.
        try {
            // The callback gets the file's current content. If another program created the file in
            // the meantime, it returns nothing and the existing file is kept.
            RewriteDataFile(fileName_, [](const std::optional<std::string>& current) -> std::optional<std::string> {
                if (current) return std::nullopt;
                return JoinLines({kAnonymousGroupLine});
            });
            // Reads again, so the content is whatever is now on disk, whoever wrote it.
            content = ReadDataFile(fileName_);
        } catch (const Exception& e) {
            // A failure is only reported. The content stays empty, and LoadText still adds the
            // built-in group to the list.
            ReportDataFileProblem(e.what());
        }
    }
    LoadText(content);
}

void TUserGroups::LoadText(const std::optional<std::string>& content) {
    bool builtIn = false;
    // A missing file reads as "", which gives no lines.
    for (const NumberedLine& line : RecordLinesOf(content.value_or(std::string()))) {
        // Skipped lines enter neither groups_ nor origins_.
        if (const std::string why = UnreadableGroupLine(line.Text); !why.empty()) {
            ReportUnreadableLine(fileName_, line.Number, why);
            continue;
        }
        auto group = std::make_unique<TGroupItem>();
        ParseGroup(line.Text, *group);
        // A file line named "_anonymous" does not count here, so the built-in group is added
        // besides it.
        builtIn = builtIn || group->Name == kBuiltInName;
        // Records in origins_ are kept in the same order as groups_: index i of one matches index
        // i of the other, as the Edits callback in Save relies on.
        origins_.Read(line.Text, BuiltOrNothing(*group));
        groups_.push_back(std::move(group));
    }
    // ReadAgain checks later texts against this flag.
    builtInInFile_ = builtIn;
    if (builtIn) return;
    // In the list only: a save writes it when it is changed.
    auto group = std::make_unique<TGroupItem>();
    ParseGroup(kAnonymousGroupLine, *group);
    origins_.Read(kAnonymousGroupLine, BuildGroup(*group));
    groups_.push_back(std::move(group));
}

std::string TUserGroups::IncompleteReason(std::string_view content, bool builtInWasThere) {
    const std::vector<NumberedLine> lines = RecordLinesOf(content);
    // An empty file, or one without a single record line, gives this reason.
    if (lines.empty()) return "it holds no group";
    // Without a final newline, a last line such as "Staff|0|1" counts 3 fields, fewer than 13, and
    // reads as cut off. A last line with all 13 fields passes.
    if (!content.ends_with('\n') && CountFields(lines.back().Text, kFieldSep) < kGroupFields)
        return "its last line ends cut off";
    // The name is matched exactly, as in LoadText.
    if (builtInWasThere &&
        std::none_of(lines.begin(), lines.end(), [](const NumberedLine& line) { return GroupName(line.Text) == kBuiltInName; }))
        return "the built-in group \"_Anonymous\" is missing";
    return {};
}

std::unique_ptr<TUserGroups> TUserGroups::ReadAgain() const {
    const std::optional<std::string> content = ReadDataFile(fileName_);
    // Only a file that exists is checked. A missing one goes to Load, which creates it.
    if (content) {
        if (const std::string why = IncompleteReason(*content, builtInInFile_); !why.empty()) {
            ReportDataFileProblem("The group file \"" + fileName_ + "\" reads as incomplete (" + why +
                                  "): another program may be saving it. The groups read before stay in force "
                                  "until it changes again.");
            // A null result tells the caller to keep its current list.
            return nullptr;
        }
    }
    // make_unique cannot reach the private constructor, so new is used.
    std::unique_ptr<TUserGroups> next(new TUserGroups(Unloaded{}));
    // Loads the same text that was checked, rather than reading the file a second time.
    if (content)
        next->LoadText(content);
    else
        next->Load();
    return next;
}

void TUserGroups::Save() {
    std::vector<std::optional<std::string>> made;
    // Edits builds each group's current record through the callback and fills made. BuildGroup can
    // throw inside it, before anything is written.
    const std::vector<RecordEdit> edits = origins_.Edits([this](size_t i) { return BuildGroup(*groups_[i]); }, made);
    // With nothing added, changed or removed, the file is not touched.
    if (edits.empty()) return;
    RecordFileRules rules;
    rules.Key = GroupName;
    rules.KeyTaken = "This group already exists.";
    // The lines a missing file starts with.
    rules.NewFile = {kAnonymousGroupLine};
    // Runs on the file's current content. Throwing aborts the save with nothing written.
    rules.Refuse = [this](const std::string& content) {
        if (RecordLinesOf(content).empty())
            throw Exception("The group file \"" + fileName_ +
                            "\" holds nothing at the moment: another program may be writing it. Nothing was "
                            "saved; try again in a moment.");
    };
    ApplyRecordEdits(fileName_, edits, rules);
    // Reached only when ApplyRecordEdits returns. After a throw, origins_ is left as it was.
    origins_.Saved(made);
}

TGroupItem& TUserGroups::AddGroup(std::string_view name) {
    // Registered before push_back, keeping origins_ in step with groups_. Only the name is set:
    // MaxClientConnections stays 0 here, while a parsed line with an empty thirteenth field gets
    // 10.
    origins_.Added();
    auto group = std::make_unique<TGroupItem>();
    group->Name = name;
    groups_.push_back(std::move(group));
    // The reference survives later additions, because each group lives in its own unique_ptr. It
    // ends when the group is deleted or the list cleared.
    return *groups_.back();
}

void TUserGroups::ParseGroup(std::string_view line, TGroupItem& group) {
    // A missing field reads as "", so a short line parses with false and 0, except field 13, which
    // defaults to 10. For example, kAnonymousGroupLine gives SystemGroup, AuthType 1,
    // MultipleLogins, permissions "0000010000" and MaxClientConnections 10.
    auto field = [&](int n) { return GetField(line, n, kFieldSep); };
    group.Name = field(1);
    group.SystemGroup = TextToBool(field(2));
    group.AuthType = FieldToInt32(field(3), 0);
    group.Greeting = DecodeFieldText(field(4), '|');
    group.Goodbye = DecodeFieldText(field(5), '|');
    group.SetPermissionString(field(6));
    group.Quota = FieldToInt32(field(7), 0);
    group.SpeedLimit = FieldToInt32(field(8), 0);
    group.MultipleLogins = TextToBool(field(9));
    group.Hidden = TextToBool(field(10));
    group.System = TextToBool(field(11));
    group.ParseAliases(field(12));
    group.MaxClientConnections = FieldToInt32(field(13), 10);
}

std::string TUserGroups::BuildGroup(const TGroupItem& group) {
    // Checked before anything is joined, so the result is either a whole line or an Exception.
    CheckFieldValue("The group name", group.Name, FieldKind::Plain);
    CheckFieldValue("The welcome text", group.Greeting, FieldKind::Text);
    CheckFieldValue("The goodbye text", group.Goodbye, FieldKind::Text);
    // Same order as ParseGroup: entry k is field k+1.
    const std::string fields[kGroupFields] = {
        group.Name,
        BoolToText(group.SystemGroup),
        std::to_string(group.AuthType),
        EncodeFieldText(group.Greeting, '|'),
        EncodeFieldText(group.Goodbye, '|'),
        group.PermissionString(),
        std::to_string(group.Quota),
        std::to_string(group.SpeedLimit),
        BoolToText(group.MultipleLogins),
        BoolToText(group.Hidden),
        BoolToText(group.System),
        group.AliasesString(),
        std::to_string(group.MaxClientConnections),
    };
    return JoinFields(fields, kFieldSep);
}

TGroupItem* TUserGroups::FindGroup(std::string_view name) {
    // A linear search. Of two names that differ only in case, the first in the list wins.
    for (auto& group : groups_)
        if (SameText(group->Name, name)) return group.get();
    return nullptr;
}

const TGroupItem* TUserGroups::FindGroup(std::string_view name) const {
    // Reuses the non-const search, which changes nothing.
    return const_cast<TUserGroups*>(this)->FindGroup(name);
}

void TUserGroups::DeleteGroup(int index) {
    // An index out of range is ignored without a report.
    if (index < 0 || index >= Count()) return;
    // Dropped from origins_ before the erase, so both lists stay aligned.
    origins_.Removed(size_t(index));
    groups_.erase(groups_.begin() + index);
}

void TUserGroups::Clear() {
    // Keeps origins_ in step with the emptied list.
    origins_.RemovedAll();
    groups_.clear();
}

}  // namespace parvex
