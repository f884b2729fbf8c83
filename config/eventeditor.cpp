/*
 * Edits one record of the event list through named field values. Fill copies a TEventItem into
 * values_, Collect reads the values back, and SaveEvent checks them and stores the result through
 * the RecordListEditor base. Free functions map an event type to the single item box that holds
 * its file, directory or user list, and an action to the page that edits it. A new event starts at
 * row -1 with no type or action chosen, so CheckValues refuses it until both are set.
 */
#include "config/eventeditor.h"

#include "datamodel/helpers.h"
#include "datamodel/validation.h"

#include <algorithm>

namespace parvex {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The one-line fields with the names their refusals give them.
const std::pair<const char*, const char*> kLineFields[] = {
    {"edtName", "Event name"},         {"edtFilename", "Name of the file"}, {"edtLocation", "Directory"},
    {"edtUser", "List of users"},      {"edtSubject", "Subject"},           {"edtHost", "Destination host"},
    {"edtPort", "Port"},               {"edtUsername", "Username"},         {"edtPassword", "Password"},
    {"edtProxy", "Proxy/Firewall"},    {"edtProxyPort", "Proxy port"},      {"edtDestDir", "Destination directory"},
    {"edtExecFile", "Command line"},   {"edtSoundFile", "Sound file"}};
// These fields may hold several lines and are checked line by line. The second name of each pair
// is the one shown in refusals.
const std::pair<const char*, const char*> kMemoFields[] = {
    {"memRecipients", "Recipients"}, {"memCCRecipient", "CC Recipients"}, {"memMessage", "Message text"}};

// Location and None both map to edtLocation, so an event with no item box still reads and writes
// that field.
const char* ItemBoxName(EventItemBox box) {
    switch (box) {
    case EventItemBox::File: return "edtFilename";
    case EventItemBox::User: return "edtUser";
    case EventItemBox::Location:
    case EventItemBox::None: break;
    }
    return "edtLocation";
}

// A memo's lines as the list file keeps them (the byte 0xFA between lines),
// and back.
std::string StoredMemo(const QString& lines) { return EncodeFieldText(JoinedLines(lines, '\r'), '\r'); }
QString ShownMemo(const std::string& stored) { return SplitLines(DecodeFieldText(stored, '\r'), '\r'); }

// A stored index out of range shows as no selection: 5 with a count of 3 gives -1.
int InRange(int value, int count) { return value >= 0 && value < count ? value : -1; }

}  // namespace

const char* const kExecuteNote =
    "The program runs with the rights of the server's account, as a program of its own and never through a "
    "shell: the command line is split at blanks (double quotes keep words together), so shell operators, pipes "
    "and variables of a shell have no effect. Name the program with its full path.";

// Depends on the order of the evt constants. Types from evtDownloadFile to evtDeleteFile name a
// file. Those from evtDownloadFromLocation to evtDeleteDirectory, together with evtFileInFolder,
// name a directory.
EventItemBox ItemBoxFor(int eventType) {
    if (eventType >= evtDownloadFile && eventType <= evtDeleteFile) return EventItemBox::File;
    if ((eventType >= evtDownloadFromLocation && eventType <= evtDeleteDirectory) || eventType == evtFileInFolder)
        return EventItemBox::Location;
    if (eventType == evtUserLogin || eventType == evtUserLogout) return EventItemBox::User;
    return EventItemBox::None;
}

QString ItemLabelFor(int eventType) {
    switch (ItemBoxFor(eventType)) {
    case EventItemBox::File: return "Name of the file initiating the event:";
    case EventItemBox::Location: return "Directory initiating the event:";
    case EventItemBox::User: return "Comma delimited list of users: [Leave empty for ALL]";
    case EventItemBox::None: break;
    }
    return {};
}

// Unknown actions, -1 included, give -1, which NextPage turns into a refusal.
int PageForAction(int action) {
    switch (action) {
    case actSendMail:
    case actMailFile: return epEmail;
    case actMoveFile:
    case actCopyFile: return epCopy;
    case actTransferFile: return epTransfer;
    case actExecute: return epExecute;
    case actPlaySound: return epSound;
    // Deleting a file has no settings page of its own and goes straight to the properties page.
    case actDeleteFile: return epProperties;
    }
    return -1;
}

bool NextVisibleFor(int action) { return action != actDeleteFile; }

EventEditorModel::EventEditorModel(Questions& questions) : RecordListEditor(questions, "Event") {}

void EventEditorModel::CloseEvents() {
    // Writes only when a list is loaded: first the event properties, then the events.
    if (list_) WriteFiles();
}

void EventEditorModel::WriteFiles() {
    list_->SaveEventProperties();
    list_->SaveEvents();
}

QString EventEditorModel::RemoveQuestion(int row) const {
    return "Are you sure you want to remove the event \"" + Name(row) + "\" ?";
}

void EventEditorModel::NewEvent() {
    TEventItem item;
    item.Name = "<New Event>";
    // -1 for type, action and proxy type means nothing is chosen, so Fill shows them unselected.
    // Both ports start at 21.
    item.EventType = -1;
    item.Action = -1;
    item.Port = "21";
    item.ProxyPort = "21";
    item.ProxyType = -1;
    Fill(item);
    // Row -1 marks a new record, so SaveEvent starts from an empty TEventItem.
    StartEditing(-1);
}

void EventEditorModel::EditEvent(int row) {
    // A row out of range is ignored, and editing does not start.
    if (row < 0 || row >= list_->Count()) return;
    Fill(list_->Items(row));
    StartEditing(row);
}

void EventEditorModel::Fill(const TEventItem& item) {
    values_.Clear();
    values_.SetChecked("cbxInactive", item.Inactive);
    values_.SetText("edtName", Q(item.Name));
    values_.SetIndex("cbxEventType", InRange(item.EventType, kEventTypeCount));
    values_.SetIndex("cbxAction", InRange(item.Action, kEventActionCount));
    // All three item boxes are cleared first, so a previous event's item never lingers in another
    // type's box.
    for (const char* box : {"edtFilename", "edtLocation", "edtUser"}) values_.SetText(box, "");
    values_.SetText(ItemBoxName(ItemBoxFor(item.EventType)), Q(item.Item));
    values_.SetText("memRecipients", ShownMemo(item.Recipients));
    values_.SetText("memCCRecipient", ShownMemo(item.CCRecipients));
    values_.SetText("edtSubject", Q(item.Subject));
    values_.SetText("memMessage", ShownMemo(item.Message));
    values_.SetText("edtHost", Q(item.Host));
    values_.SetText("edtPort", Q(item.Port));
    values_.SetText("edtUsername", Q(item.UserName));
    values_.SetText("edtPassword", Q(item.Password));
    values_.SetText("edtProxy", Q(item.ProxyHost));
    values_.SetText("edtProxyPort", Q(item.ProxyPort));
    // Only two proxy types are valid; any other value shows unselected.
    values_.SetIndex("cbxProxyType", InRange(item.ProxyType, 2));
    values_.SetChecked("cbxPassive", item.Passive);
    values_.SetChecked("cbxDelete", item.DeleteAfter);
    values_.SetText("edtDestDir", Q(item.DestDir));
    values_.SetText("edtExecFile", Q(item.ExecFile));
    values_.SetText("edtSoundFile", Q(item.SoundFile));
}

void EventEditorModel::Collect(TEventItem& item) const {
    item.Inactive = values_.Checked("cbxInactive");
    item.Name = values_.Trimmed("edtName");
    item.EventType = values_.Index("cbxEventType");
    item.Action = values_.Index("cbxAction");
    // The item comes from the box of the chosen type, so text typed into another type's box is
    // dropped.
    item.Item = Dequote(values_.Trimmed(ItemBoxName(ItemBoxFor(item.EventType))));
    item.Recipients = StoredMemo(values_.Text("memRecipients"));
    item.CCRecipients = StoredMemo(values_.Text("memCCRecipient"));
    // Subject and password are kept as typed, untrimmed.
    item.Subject = values_.Std("edtSubject");
    item.Message = StoredMemo(values_.Text("memMessage"));
    item.Host = values_.Trimmed("edtHost");
    item.Port = values_.Trimmed("edtPort");
    item.UserName = values_.Trimmed("edtUsername");
    item.Password = values_.Std("edtPassword");
    item.ProxyHost = values_.Trimmed("edtProxy");
    item.ProxyPort = values_.Trimmed("edtProxyPort");
    // An unselected proxy type is stored as 0.
    item.ProxyType = std::max(0, values_.Index("cbxProxyType"));
    item.Passive = values_.Checked("cbxPassive");
    item.DeleteAfter = values_.Checked("cbxDelete");
    item.DestDir = Dequote(values_.Trimmed("edtDestDir"));
    item.ExecFile = values_.Trimmed("edtExecFile");
    item.SoundFile = Dequote(values_.Trimmed("edtSoundFile"));
}

void EventEditorModel::CheckValues() const {
    // Type and action are checked first, so their refusal comes before any refusal of a text
    // field.
    if (values_.Index("cbxEventType") < 0)
        throw FieldRefusal("Please select the event that fires this action (\"Fire event upon\").", "cbxEventType");
    if (values_.Index("cbxAction") < 0)
        throw FieldRefusal("Please select the action to be taken upon the event.", "cbxAction");
    // The pairs are not unpacked: clang before 16 cannot capture structured bindings in a lambda.
    for (const auto& field : kLineFields)
        CheckField(field.first, [&] { CheckSingleLine(field.second, values_.Std(field.first)); });
    for (const auto& field : kMemoFields)
        CheckField(field.first, [&] { CheckTextLines(field.second, values_.Std(field.first), false); });
}

int EventEditorModel::SaveEvent() {
    if (!Editing()) throw Exception("No event is being edited.");
    CheckValues();
    // An existing row starts from its stored record, so fields that Collect does not set keep
    // their values.
    TEventItem candidate = EditRow() >= 0 ? list_->Items(EditRow()) : TEventItem();
    Collect(candidate);
    // If building the list line throws, CheckField refuses the record under no field name before
    // anything is stored.
    CheckField("", [&] { TEvents::EventLineText(candidate); });
    return Store(candidate);
}

int EventEditorModel::NextPage() const {
    const int page = PageForAction(values_.Index("cbxAction"));
    // Gives the same refusal as CheckValues for an action that is unchosen or unknown.
    if (page < 0) throw FieldRefusal("Please select the action to be taken upon the event.", "cbxAction");
    return page;
}

}  // namespace parvex
