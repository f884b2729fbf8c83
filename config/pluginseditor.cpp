/*
 * Builds the texts of the plug-in page and its editor, which fills the control values from a
 * TPluginItem, checks the edited values and stores them as a record. NewPlugin or EditPlugin must
 * come before SavePlugin, which throws when nothing is being edited. ClosePlugins writes the files
 * only once a list is held.
 */
#include "config/pluginseditor.h"

#include "config/utilityfiles.h"
#include "datamodel/helpers.h"
#include "datamodel/validation.h"

#include <QDir>

namespace parvex {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QStringList PluginTypeItems() {
    QStringList items;
    // The item at position N is type N, so a list index equals the stored PluginType.
    for (int type = 0; type < kPluginTypeCount; ++type)
        items << Q(PluginTypeName(type)) + (PluginTypeIsCalled(type) ? "" : "  (never called by this server)");
    return items;
}

QString PluginTypeNote(int type) {
    // A type out of range, such as the -1 of a new plug-in, gets no note, the same as a type that
    // is called.
    if (type < 0 || type >= kPluginTypeCount || PluginTypeIsCalled(type)) return {};
    return "This server never calls plug-ins of the type \"" + Q(PluginTypeName(type)) +
           "\". The plug-in is kept in the list, but it does not run.";
}

QString PluginsFolder() {
    const QString folder = UtilityFolder() + "/Plugin";
    // Creates the folder, with any missing parents, before its path is handed out.
    QDir().mkpath(folder);
    return folder;
}

PluginEditorModel::PluginEditorModel(Questions& questions) : RecordListEditor(questions, "Plugin") {}

QString PluginEditorModel::UncalledPluginsNote() const {
    if (!list_) return {};
    QStringList entries;
    for (int i = 0; i < list_->Count(); ++i) {
        const TPluginItem& item = list_->Items(i);
        // Only active plug-ins of an uncalled type are listed; the closing sentence then switches
        // between singular and plural.
        if (!item.Inactive && !PluginTypeIsCalled(item.PluginType))
            entries << "\"" + Q(item.Name) + "\" (" + Q(PluginTypeName(item.PluginType)) + ")";
    }
    if (entries.isEmpty()) return {};
    return "Never called by this server: " + entries.join(", ") +
           (entries.size() == 1 ? ". This plug-in is kept in the list, but it does not run."
                                : ". These plug-ins are kept in the list, but they do not run.");
}

void PluginEditorModel::ClosePlugins() {
    if (list_) WriteFiles();
}

QString PluginEditorModel::RemoveQuestion(int row) const {
    return "Are you sure you want to remove the Plugin \"" + Name(row) + "\" ?";
}

void PluginEditorModel::NewPlugin() {
    TPluginItem item;
    item.Name = "<New Plugin>";
    // The -1 leaves the type list without a selection, so SavePlugin refuses until a type is
    // chosen; StartEditing(-1) marks a new record.
    item.PluginType = -1;
    Fill(item);
    StartEditing(-1);
}

void PluginEditorModel::EditPlugin(int row) {
    if (row < 0 || row >= list_->Count()) return;
    Fill(list_->Items(row));
    StartEditing(row);
}

void PluginEditorModel::Fill(const TPluginItem& item) {
    values_.Clear();
    values_.SetChecked("cbxInactive", item.Inactive);
    values_.SetText("edtName", Q(item.Name));
    // A stored type outside 0..kPluginTypeCount-1 shows no selection, so saving asks for the type
    // again.
    values_.SetIndex("cbxPluginType",
                     item.PluginType >= 0 && item.PluginType < kPluginTypeCount ? item.PluginType : -1);
    values_.SetText("edDLLFile", Q(item.DllFile));
    values_.SetText("edtProcName", Q(item.ProcName));
}

int PluginEditorModel::SavePlugin() {
    if (!Editing()) throw Exception("No plug-in is being edited.");
    if (values_.Index("cbxPluginType") < 0)
        throw FieldRefusal("Please provide the Plugin Type property.", "cbxPluginType");
    CheckField("edtName", [&] { CheckSingleLine("Plugin name", values_.Std("edtName")); });
    CheckField("edDLLFile", [&] { CheckPluginLibrary(values_.Trimmed("edDLLFile")); });
    CheckField("edtProcName", [&] {
        if (values_.Trimmed("edtProcName").empty()) throw Exception("Please provide the Procedure name.");
        CheckSingleLine("Procedure name", values_.Std("edtProcName"));
    });

    // Editing a row starts from its stored record, so fields that the form does not show keep
    // their values.
    TPluginItem candidate = EditRow() >= 0 ? list_->Items(EditRow()) : TPluginItem();
    candidate.Inactive = values_.Checked("cbxInactive");
    candidate.Name = values_.Trimmed("edtName");
    candidate.PluginType = values_.Index("cbxPluginType");
    candidate.DllFile = values_.Trimmed("edDLLFile");
    candidate.ProcName = values_.Trimmed("edtProcName");
    // The whole record's line text is built as a last check, with no control named.
    CheckField("", [&] { TPlugins::PluginLineText(candidate); });
    return Store(candidate);
}

}  // namespace parvex
