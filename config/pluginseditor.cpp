#include "config/pluginseditor.h"

#include "config/servercontrol.h"
#include "config/utilityfiles.h"
#include "datamodel/helpers.h"
#include "datamodel/validation.h"
#include "server/questions.h"

#include <QDir>

#include <algorithm>

namespace parvex {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QStringList PluginTypeItems() {
    QStringList items;
    for (int type = 0; type < kPluginTypeCount; ++type)
        items << Q(PluginTypeName(type)) + (PluginTypeIsCalled(type) ? "" : "  (never called by this server)");
    return items;
}

QString PluginTypeNote(int type) {
    if (type < 0 || type >= kPluginTypeCount || PluginTypeIsCalled(type)) return {};
    return "This server never calls plug-ins of the type \"" + Q(PluginTypeName(type)) +
           "\". The plug-in is kept in the list, but it does not run.";
}

QString PluginsFolder() {
    const QString folder = UtilityFolder() + "/Plugin";
    QDir().mkpath(folder);
    return folder;
}

PluginEditorModel::PluginEditorModel(Questions& questions) : questions_(questions) {}

PluginEditorModel::~PluginEditorModel() = default;

void PluginEditorModel::OpenPlugins(int profile) {
    plugins_ = std::make_unique<TPlugins>(profile);
    profile_ = profile;
    editing_ = false;
    editRow_ = -1;
}

void PluginEditorModel::ClosePlugins() {
    if (plugins_) plugins_->SavePlugins();
}

QStringList PluginEditorModel::PluginNames() const {
    QStringList names;
    for (int i = 0; i < plugins_->Count(); ++i) names << Q(plugins_->Items(i).Name);
    return names;
}

QString PluginEditorModel::Header() const {
    if (!editing_) return {};
    return editRow_ < 0 ? "  New Plugin..." : "  Edit Plugin...";
}

void PluginEditorModel::SaveFile() {
    try {
        plugins_->SavePlugins();
    } catch (...) {
        OpenPlugins(profile_);  // the list shows what the file holds
        throw;
    }
    if (DataChanged) DataChanged();
}

void PluginEditorModel::NewPlugin() {
    TPluginItem item;
    item.Name = "<New Plugin>";
    item.PluginType = -1;
    Fill(item);
    editRow_ = -1;
    editing_ = true;
}

void PluginEditorModel::EditPlugin(int row) {
    if (row < 0 || row >= plugins_->Count()) return;
    Fill(plugins_->Items(row));
    editRow_ = row;
    editing_ = true;
}

void PluginEditorModel::Fill(const TPluginItem& item) {
    values_.Clear();
    values_.SetChecked("cbxInactive", item.Inactive);
    values_.SetText("edtName", Q(item.Name));
    values_.SetIndex("cbxPluginType",
                     item.PluginType >= 0 && item.PluginType < kPluginTypeCount ? item.PluginType : -1);
    values_.SetText("edDLLFile", Q(item.DllFile));
    values_.SetText("edtProcName", Q(item.ProcName));
}

int PluginEditorModel::SavePlugin() {
    if (!editing_) throw Exception("No plug-in is being edited.");
    if (values_.Index("cbxPluginType") < 0)
        throw FieldRefusal("Please provide the Plugin Type property.", "cbxPluginType");
    CheckField("edtName", [&] { CheckSingleLine("Plugin name", values_.Std("edtName")); });
    CheckField("edDLLFile", [&] { CheckPluginLibrary(values_.Trimmed("edDLLFile")); });
    CheckField("edtProcName", [&] {
        if (values_.Trimmed("edtProcName").empty()) throw Exception("Please provide the DLL Procedure name.");
        CheckSingleLine("DLL Procedure name", values_.Std("edtProcName"));
    });

    TPluginItem candidate = editRow_ >= 0 ? plugins_->Items(editRow_) : TPluginItem();
    candidate.Inactive = values_.Checked("cbxInactive");
    candidate.Name = values_.Trimmed("edtName");
    candidate.PluginType = values_.Index("cbxPluginType");
    candidate.DllFile = values_.Trimmed("edDLLFile");
    candidate.ProcName = values_.Trimmed("edtProcName");
    CheckField("", [&] { TPlugins::PluginLineText(candidate); });

    const int row = editRow_ >= 0 ? editRow_ : plugins_->Count();
    if (editRow_ >= 0)
        plugins_->Items(row).Assign(candidate);
    else
        plugins_->Add().Assign(candidate);
    SaveFile();
    editing_ = false;
    editRow_ = -1;
    return row;
}

std::optional<int> PluginEditorModel::RemovePlugin(int row) {
    if (row < 0 || row >= plugins_->Count()) return std::nullopt;
    if (!questions_.AskConfirmation(dialogParent_, kUtilityTitle,
                                    "Are you sure you want to remove the Plugin \"" + Q(plugins_->Items(row).Name) +
                                        "\" ?"))
        return std::nullopt;
    plugins_->Delete(row);
    SaveFile();
    OpenPlugins(profile_);
    return std::min(row, plugins_->Count() - 1);
}

int PluginEditorModel::Swap(int row, int other) {
    if (!plugins_->Exchange(row, other)) return row;
    SaveFile();
    return other;
}

int PluginEditorModel::MoveUp(int row) { return Swap(row, row - 1); }

int PluginEditorModel::MoveDown(int row) { return Swap(row, row + 1); }

}  // namespace parvex
