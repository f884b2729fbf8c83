// Event records and their two files.
#include "datamodel/events.h"

#include "datamodel/cipher.h"
#include "datamodel/datafile.h"
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "datamodel/options.h"
#include "datamodel/recordfile.h"

namespace parvex {

namespace {

// Entry N names the event type numbered N, so this list must follow the numbering of the EventType
// enum; EventTypeName looks names up by that number.
const char* const kTypeNames[kEventTypeCount] = {
    "Download of a specified File",
    "Upload of a specified File",
    "Deletion of a specified File",
    "Download from a specified Location",
    "Upload to a specified Location",
    "Deletion from a specified Location",
    "Deletion of a specified Directory",
    "User being Kicked",
    "User being Banned",
    "Start of the Server",
    "Stop of the Server",
    "Server refreshing data",
    "Login of Administrator",
    "File existense in a folder (Monitor folder)",
    "User logs in",
    "User logs out",
};

// Entry N names the action numbered N and must follow the order of the EventAction enum.
const char* const kActionNames[kEventActionCount] = {
    "Send notification email",
    "Move the file in question",
    "Copy the file in question",
    "Transfer the file in question to a separate FTP server",
    "Delete the file in question",
    "Send  the file in question via email",
    "Execute a file",
    "Play a Sound file (WAV)",
};

}  // namespace

// Any number outside 0 to kEventTypeCount-1 gives "" rather than an out-of-range read; for
// example, 16 and -1 both give "".
std::string EventTypeName(int type) {
    return type >= 0 && type < kEventTypeCount ? kTypeNames[type] : "";
}

std::string EventActionName(int action) {
    return action >= 0 && action < kEventActionCount ? kActionNames[action] : "";
}

// Uses the installation's Data folder. The two-argument constructor below does the naming and the
// loading.
TEvents::TEvents(int serverNo) : TEvents(serverNo, DataFolder()) {}

// For serverNo 3 the files are <folder>/Events_3.dat for the properties and
// <folder>/Events_lst_3.dat for the list. The folder is first given its trailing separator so the
// name joins cleanly.
TEvents::TEvents(int serverNo, const std::string& dataFolder)
    : ServerNo(serverNo),
      PropertiesFile(SetTrailingSlash(dataFolder, true) + "Events_" + std::to_string(serverNo) + ".dat"),
      ListFile(SetTrailingSlash(dataFolder, true) + "Events_lst_" + std::to_string(serverNo) + ".dat") {
    // Both loads run during construction, so a new object already holds the stored state. An
    // exception from either load leaves the constructor.
    LoadEventProperties();
    LoadEvents();
}

TEvents::~TEvents() = default;

void TEvents::LoadEvents() { LoadRecords(ListFile, &ParseEventLine, &EventLineText); }

void TEvents::LoadEventProperties() {
    // A key that is missing reads as "", and so does the whole section when the file has none.
    const IniDocument ini = IniFile(PropertiesFile).Read();
    SMTPServer = ini.ReadString("Properties", "SMTPServer", "");
    SMTPUser = ini.ReadString("Properties", "SMTPUser", "");
    // These copies are the base that SaveEventProperties compares against when it decides which
    // keys to write.
    loadedSMTPServer_ = SMTPServer;
    loadedSMTPUser_ = SMTPUser;
}

void TEvents::SaveEventProperties() {
    // Only a value changed since the load is written, so that what another
    // program stored meanwhile stays.
    const bool missing = !StampOfFile(PropertiesFile).Exists;
    // When the file is missing, both keys are written, even if they are empty. The new file then
    // holds both.
    const bool server = SMTPServer != loadedSMTPServer_ || missing;
    const bool user = SMTPUser != loadedSMTPUser_ || missing;
    if (!server && !user) return;
    IniFile(PropertiesFile).Update([&](IniDocument& ini) {
        if (server) ini.WriteString("Properties", "SMTPServer", SMTPServer);
        if (user) ini.WriteString("Properties", "SMTPUser", SMTPUser);
    });
    // The written values become the new base, so a second save with no change in between returns
    // early at the check above.
    loadedSMTPServer_ = SMTPServer;
    loadedSMTPUser_ = SMTPUser;
}

// Fields are numbered from 1 and must match the order in which EventLineText adds them.
void TEvents::ParseEventLine(const std::string& line, TEventItem& item) {
    const auto field = [&line](int n) { return GetField(line, n, kFieldSep); };
    item.Inactive = TextToBool(field(1));
    // StrictInt is used for the number, type and action fields, so a value that is not a whole
    // number throws and the line is rejected. ProxyType below falls back to 0 instead.
    item.Number = StrictInt(field(2));
    item.Name = field(3);
    item.EventType = StrictInt(field(4));
    item.Action = StrictInt(field(5));
    item.Item = field(6);
    item.Recipients = field(7);
    item.CCRecipients = field(8);
    item.Subject = field(9);
    item.Message = field(10);
    item.DestDir = field(11);
    item.Host = field(12);
    item.Port = field(13);
    item.UserName = field(14);
    // The file holds the password enciphered as hex under DataKey(). EncryptToHex in EventLineText
    // is the matching step when the line is written.
    item.Password = DecryptFromHex(field(15), DataKey());
    item.RemoteDir = field(16);
    item.ExecFile = field(17);
    // Fields 18 to 22 in the order the files have always been written in.
    item.Passive = TextToBool(field(18));
    item.ProxyPort = field(19);
    item.ProxyHost = field(20);
    item.ProxyType = int(TextToInt(field(21), 0));
    item.DeleteAfter = TextToBool(field(22));
    item.SoundFile = field(23);
}

std::string TEvents::EventLineText(const TEventItem& item) {
    // The fields are added in the order 1 to 23 that ParseEventLine reads them in. A field added,
    // removed or moved here has to change in step there.
    RecordLine line;
    line.Add("Inactive", BoolToText(item.Inactive))
        .Add("Number", std::to_string(item.Number))
        .Add("Name", item.Name)
        .Add("EventType", std::to_string(item.EventType))
        .Add("Action", std::to_string(item.Action))
        .Add("Item", item.Item)
        .Add("Recipients", item.Recipients, FieldKind::Stored)
        .Add("CCRecipients", item.CCRecipients, FieldKind::Stored)
        .Add("Subject", item.Subject)
        .Add("Message", item.Message, FieldKind::Stored)
        .Add("DestDir", item.DestDir)
        .Add("Host", item.Host)
        .Add("Port", item.Port)
        .Add("UserName", item.UserName)
        .Add("Password", EncryptToHex(item.Password, DataKey()))
        .Add("RemoteDir", item.RemoteDir)
        .Add("ExecFile", item.ExecFile)
        .Add("Passive", BoolToText(item.Passive))
        .Add("ProxyPort", item.ProxyPort)
        .Add("ProxyHost", item.ProxyHost)
        .Add("ProxyType", std::to_string(item.ProxyType))
        .Add("DeleteAfter", BoolToText(item.DeleteAfter))
        .Add("SoundFile", item.SoundFile);
    return line.Text();
}

// Saving needs only the line builder; how changed records are merged is left to SaveRecords.
void TEvents::SaveEvents() { SaveRecords(ListFile, &EventLineText); }

}  // namespace parvex
