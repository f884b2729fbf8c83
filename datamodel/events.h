// Events of one server profile: "when this happens, do that".
//
// Each profile N keeps its events in Data/Events_lst_<N>.dat (one event per
// line) and two mail settings in Data/Events_<N>.dat. The server fires them;
// the configuration utility edits them.
#pragma once

#include "datamodel/recordfile.h"
#include "datamodel/uniquefd.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace parvex {

// What fires an event.
enum EventType : int {
    evtDownloadFile = 0,
    evtUploadFile = 1,
    evtDeleteFile = 2,
    evtDownloadFromLocation = 3,
    evtUploadToLocation = 4,
    evtDeleteFromLocation = 5,
    evtDeleteDirectory = 6,
    evtUserKicked = 7,
    evtUserBanned = 8,
    evtServerStart = 9,
    evtServerStop = 10,
    evtServerRefresh = 11,
    evtAdminLogin = 12,
    evtFileInFolder = 13,
    evtUserLogin = 14,
    evtUserLogout = 15,
};
inline constexpr int kEventTypeCount = 16;

// What an event does.
enum EventAction : int {
    actSendMail = 0,
    actMoveFile = 1,
    actCopyFile = 2,
    actTransferFile = 3,
    actDeleteFile = 4,
    actMailFile = 5,
    actExecute = 6,
    actPlaySound = 7,
};
inline constexpr int kEventActionCount = 8;

// The editor's names of the types and actions; "" for a number out of range.
std::string EventTypeName(int type);
std::string EventActionName(int action);

class TEventItem {
public:
    bool Inactive = false;
    int Number = 0;
    std::string Name;
    int EventType = 0;
    int Action = 0;
    std::string Item;          // file, folder, or ',' list of login names
    std::string Recipients;    // lines (byte 0xFA between them) of ';' lists
    std::string CCRecipients;
    std::string Subject;
    std::string Message;       // line breaks as the byte 0xFA
    std::string DestDir;
    std::string Host;
    std::string Port = "21";
    std::string UserName;
    std::string Password;      // plain in memory, enciphered in the file
    std::string RemoteDir;
    bool Passive = false;
    std::string ProxyPort;
    std::string ProxyHost;
    int ProxyType = 0;         // 0 "Proxy Open", 1 "User no logon"
    bool DeleteAfter = false;
    std::string ExecFile;
    std::string SoundFile;

    void Assign(const TEventItem& source) { *this = source; }
};

// How the actions of a fired event (copy, move, delete, mail the file,
// transfer it, delete it after the transfer) reach the file the event's text
// names. They run on a worker thread while the served folders keep changing:
// the server gives a session's events the session's tree, so that a name
// swapped for a link, or a folder on the way renamed and replaced, since the
// event was fired leads nowhere outside what the session may use. An
// implementation holds nothing of the session itself.
class EventFileAccess {
public:
    virtual ~EventFileAccess() = default;
    // Opens the file with the open(2) flags given; an invalid handle, errno
    // set, when it cannot.
    virtual UniqueFd Open(const std::string& path, int flags) const = 0;
    // Removes the name itself (a link there, not what it leads to); false,
    // errno set, when it cannot.
    virtual bool Remove(const std::string& path) const = 0;
};

// The values of the session an event was fired from; all empty without one.
struct EventSessionInfo {
    std::string UserName;
    std::string Peer;
    bool HasUserRecord = false;
    std::string Email, Phone, Fax, Address, HomeDir;
    std::string Quota;       // MB, decimal
    std::string SpeedLimit;  // bytes per second, decimal
    std::string Groups;
    // How the actions reach the event's file; null: by its path, as for
    // events without a session.
    std::shared_ptr<const EventFileAccess> Files;
};

// The profile settings event mail uses. SmtpServer is "host" or "host:port"
// (port 25 when none is given).
struct EventMailSettings {
    std::string SmtpServer;
    std::string SupervisorEmail;
    std::string SupervisorName;
};

// How a fired event's run ended.
struct EventRunReport {
    int EventType = 0;
    bool Escaped = false;               // an error escaped the run
    std::vector<std::string> Problems;  // one text per failed action or unsent notification
    bool Failed() const { return Escaped || !Problems.empty(); }
};

// Called on the receiver's thread when a fired event's run has ended.
using EventDoneCallback = std::function<void(const EventRunReport& report)>;

class TEvents : public RecordList<TEventItem> {
public:
    // Loads both files of profile N from the installation's Data folder. A
    // line of the list that cannot be read is left out and named in the main
    // log; the rest loads. Throws when a file cannot be read at all.
    explicit TEvents(int serverNo);
    // For tests and tools: the files of profile N under the given Data folder.
    TEvents(int serverNo, const std::string& dataFolder);
    ~TEvents();

    int ServerNo = 0;
    std::string PropertiesFile;
    std::string ListFile;
    std::string SMTPServer;
    std::string SMTPUser;

    void LoadEvents();
    void LoadEventProperties();
    // Writes the events added, changed, moved or removed since the load (or
    // the last save) into the list file as it is now (recordfile.h).
    void SaveEvents();
    // Writes the properties changed since the load; creates a missing file.
    void SaveEventProperties();

    // Fills an item from one list line; throws Exception when the number,
    // type or action field is not a whole number.
    static void ParseEventLine(const std::string& line, TEventItem& item);
    // The list line of an item; throws Exception when a field holds a
    // character that would shift the line.
    static std::string EventLineText(const TEventItem& item);

    // Whether an active event of the type is in the list (FireEvent would
    // start a run for it).
    bool HasActiveEvent(int eventType) const;

    // Runs every active event of the type that matches Text on a worker
    // thread (see background.h) and returns at once. The worker works on
    // copies, so this list may change or go while it runs. Done (optional) is called on the
    // receiver's thread when the run ends; nothing is called when the
    // receiver has gone. Returns whether a run was started.
    bool FireEvent(QObject* receiver, const EventSessionInfo* session, const std::string& text,
                   int eventType, const EventMailSettings& mail, EventDoneCallback done = {}) const;

private:
    std::string loadedSMTPServer_;
    std::string loadedSMTPUser_;
};

// ---------------------------------------------------------------------------
// The steps of one run, exposed for the server's own use and for tests.
// ---------------------------------------------------------------------------

// The folder part of a path ('/' or '\' separated), without a final
// separator unless it is the root.
std::string EventLocation(const std::string& path);

// True when an active event of the item's type matches the event text.
bool EventMatches(const TEventItem& item, const std::string& text);

// The mail variables of a run replaced in a text. Values taken from the
// session or the event text have their '"' removed when ForCommandLine is set.
struct EventVariables {
    const EventSessionInfo* Session = nullptr;
    std::string Text;
    int EventType = 0;
    std::string DestDir;
};
std::string ReplaceEventVariables(const std::string& text, const EventVariables& vars,
                                  bool forCommandLine);

// Splits a command line into arguments: blanks separate, double quotes group
// (and are removed).
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

}  // namespace parvex
