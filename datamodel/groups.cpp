// Groups and the group file.
#include "datamodel/groups.h"

#include "datamodel/datafile.h"
#include "datamodel/helpers.h"
#include "datamodel/options.h"
#include "datamodel/record.h"

namespace parvex {

namespace {

constexpr int kGroupFields = 13;

}  // namespace

TUserGroups::TUserGroups() : fileName_(DataFolder() + "UserGrps.dat") { Load(); }

void TUserGroups::Load() {
    const auto content = ReadDataFile(fileName_);
    bool builtInFound = false;
    for (const auto& line : content ? SplitLines(*content) : std::vector<std::string>()) {
        if (Trim(line).empty()) continue;
        TGroupItem& group = AddGroup(GetField(line, 1, kFieldSep));
        ParseGroup(line, group);
        builtInFound = builtInFound || group.Name == "_Anonymous";
    }
    if (builtInFound) return;

    ParseGroup(kAnonymousGroupLine, AddGroup("_Anonymous"));
    // Only the built-in line is added: every other line of the file stays as
    // it is, also one that another program wrote meanwhile.
    RewriteDataFile(fileName_, [](const std::optional<std::string>& current) -> std::optional<std::string> {
        std::vector<std::string> lines = current ? SplitLines(*current) : std::vector<std::string>();
        for (const auto& line : lines)
            if (GetField(line, 1, kFieldSep) == "_Anonymous") return std::nullopt;
        while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
        lines.emplace_back(kAnonymousGroupLine);
        return JoinLines(lines);
    });
}

void TUserGroups::Save() const {
    std::vector<std::string> lines;
    for (const auto& group : groups_) lines.push_back(BuildGroup(*group));
    WriteDataFile(fileName_, JoinLines(lines));
}

TGroupItem& TUserGroups::AddGroup(std::string_view name) {
    auto group = std::make_unique<TGroupItem>();
    group->Name = name;
    groups_.push_back(std::move(group));
    return *groups_.back();
}

void TUserGroups::ParseGroup(std::string_view line, TGroupItem& group) {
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
    CheckFieldValue("The group name", group.Name, FieldKind::Plain);
    CheckFieldValue("The welcome text", group.Greeting, FieldKind::Text);
    CheckFieldValue("The goodbye text", group.Goodbye, FieldKind::Text);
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
    for (auto& group : groups_)
        if (SameText(group->Name, name)) return group.get();
    return nullptr;
}

const TGroupItem* TUserGroups::FindGroup(std::string_view name) const {
    return const_cast<TUserGroups*>(this)->FindGroup(name);
}

void TUserGroups::DeleteGroup(int index) {
    if (index >= 0 && index < Count()) groups_.erase(groups_.begin() + index);
}

}  // namespace parvex
