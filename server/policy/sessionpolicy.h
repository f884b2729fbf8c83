// The session policy of one profile: everything the profile's FTP engine asks
// its owner. It is made of parts with one job each: admission (who may
// connect and log in), the command filter (rights and the commands the
// server answers itself), the transfer policy (validation and accounting),
// the transfer log and statistics, and housekeeping (idle sessions, folder
// monitors). This class owns them, wires them to the engine, and holds what
// they share: the session factory, plug-in hooks and the kick step.
#pragma once

#include "datamodel/plugins.h"
#include "server/host/activity.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace parvex {

class Admission;
class CommandFilter;
class TransferPolicy;
class TransferLog;
class Housekeeping;

class SessionPolicy : public QObject, public ProfilePolicy {
    Q_OBJECT
public:
    explicit SessionPolicy(TActivity& host);
    ~SessionPolicy() override;

    // The engine's client class: a session with a fresh, unique id.
    TMyFtpConnection* NewSession() override;

    // The listener has started or stopped; the configuration was re-read.
    void ServiceStarted() override;
    void ServiceStopped() override;
    void OptionsChanged() override;
    // The folder monitors of the profile's "On Monitor Directory" events.
    void StartMonitors() override;
    void FreeMonitors() override;
    // Closes every session of the profile at once.
    void CloseAllSessions() override;

    // Calls the profile's active plug-ins of a type with the values and goes
    // on with what they decided: at once when the type has no active plug-in,
    // else when the worker is done. Returns true when the plug-ins run on a
    // worker (the caller's continuation comes later). Nothing follows when
    // the session has gone meanwhile.
    using HookNext = std::function<void(bool changed, const PluginValues& values)>;
    bool RunHook(TMyFtpConnection& session, int pluginType, const PluginValues& values, HookNext next);
    // The same without waiting for the outcome.
    void FireHook(TMyFtpConnection& session, int pluginType, const PluginValues& values);
    // The plug-in values of a session: its user name, and once it is logged
    // in its home folder and its account's groups.
    static PluginValues SessionValues(const TMyFtpConnection& session);

    // Counts a refused request of the session's address; past the profile's
    // limit the session is logged as kicked, "On User Kicked" fires and the
    // connection is closed at once. Returns true when it was closed (at
    // once for a session already kicked, which is counted no further).
    bool KickStep(TMyFtpConnection& session, const std::string& commandWord);

    // One line of a session's transcript ("<" for commands, ">" for replies).
    static void AddTranscript(TMyFtpConnection& session, const std::string& line);

    TActivity& Host() { return host_; }
    Admission& Admit() { return *admission_; }
    TransferPolicy& Transfers() { return *transfers_; }
    TransferLog& Logs() { return *logs_; }
    Housekeeping& Housekeep() { return *housekeeping_; }

private:
    void Wire();

    TActivity& host_;
    std::unique_ptr<Admission> admission_;
    std::unique_ptr<CommandFilter> filter_;
    std::unique_ptr<TransferPolicy> transfers_;
    std::unique_ptr<TransferLog> logs_;
    std::unique_ptr<Housekeeping> housekeeping_;
};

// A text for a reply line: control characters (CR, LF, NUL...) become '?',
// so a client's or an account's text never breaks or ends a reply.
std::string CleanReplyText(std::string_view text);

// The largest number of lines a session's transcript keeps.
inline constexpr size_t kTranscriptLines = 1000;

}  // namespace parvex
