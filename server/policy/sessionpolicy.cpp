/*
 * Builds the profile's policy parts and binds each engine callback to the part that answers it,
 * casting the engine's socket to the session type that NewSession makes. It also carries the steps
 * the parts share: running plug-in hooks with or without waiting, counting refusals towards a
 * kick, trimming a session's transcript, and starting the transfer-log clean-up with the service.
 * The parts are made before Wire runs, so no callback can reach a part that does not exist yet.
 */
#include "server/policy/sessionpolicy.h"

#include "datamodel/helpers.h"
#include "datamodel/record.h"
#include "ftpengine/myftpconnection.h"
#include "server/host/activity.h"
#include "server/policy/admission.h"
#include "server/policy/commandfilter.h"
#include "server/policy/housekeeping.h"
#include "server/policy/transferlog.h"
#include "server/policy/transferpolicy.h"

namespace parvex {

namespace {

// The engine makes every session of a profile through NewSession.
TMyFtpConnection& Session(TFtpCtrlSocket& client) { return static_cast<TMyFtpConnection&>(client); }

}  // namespace

std::string CleanReplyText(std::string_view text) {
    std::string clean(text);
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return clean;
}

SessionPolicy::SessionPolicy(TActivity& host) : host_(host) {
    admission_ = std::make_unique<Admission>(*this);
    filter_ = std::make_unique<CommandFilter>(*this);
    transfers_ = std::make_unique<TransferPolicy>(*this);
    logs_ = std::make_unique<TransferLog>(host);
    housekeeping_ = std::make_unique<Housekeeping>(host);
    Wire();
}

SessionPolicy::~SessionPolicy() = default;

void SessionPolicy::Wire() {
    TFtpServer& engine = host_.FtpServer;
    engine.OnClientConnect = [this](TFtpServer&, TFtpCtrlSocket& c, int) { admission_->ClientConnect(Session(c)); };
    engine.OnAuthenticate = [this](TFtpServer&, TFtpCtrlSocket& c, const std::string& user, const std::string& password,
                                   bool&) { admission_->Authenticate(Session(c), user, password); };
    engine.OnClientDisconnect = [this](TFtpServer&, TFtpCtrlSocket& c, int) {
        admission_->ClientDisconnect(Session(c));
        // A session closed in the middle of a transfer (a kick) frees its file.
        transfers_->ReleaseFile(Session(c));
    };
    engine.OnClientCommand = [this](TFtpServer&, TFtpCtrlSocket& c, std::string& keyword, std::string& params,
                                    std::string& answer) { filter_->ClientCommand(Session(c), keyword, params, answer); };
    engine.OnAnswerToClient = [this](TFtpServer&, TFtpCtrlSocket& c, std::string& answer) {
        filter_->AnswerToClient(Session(c), answer);
    };
    engine.OnGoodbye = [this](TFtpServer&, TFtpCtrlSocket& c) {
        // Without options loaded the session gets no goodbye lines.
        return host_.Options ? GoodbyeLines(Session(c), *host_.Options) : std::vector<std::string>();
    };
    // The filter answers CWD and MKD itself; the engine's own handling of
    // them is never the way in.
    engine.OnChangeDirectory = [](TFtpServer&, TFtpCtrlSocket&, const std::string&, bool& allowed) { allowed = false; };
    engine.OnMakeDirectory = [](TFtpServer&, TFtpCtrlSocket&, const std::string&, bool& allowed) { allowed = false; };
    // The listing is made while the client reads it, so a large folder
    // never sits whole in memory.
    engine.OnBuildDirectory = [](TFtpServer&, TFtpCtrlSocket& c, std::string& directory, bool detailed) {
        // The engine reads the listing from this stream; HasListing tells it one is ready.
        c.ListingStream = Session(c).OpenListing(directory, detailed);
        c.HasListing = true;
    };

    // Makes an engine callback that forwards the path, the allowed flag and the answer to the
    // given TransferPolicy member, all by reference, so the member's changes reach the engine.
    const auto validation = [this](void (TransferPolicy::*handler)(TMyFtpConnection&, std::string&, bool&, std::string&)) {
        return [this, handler](TFtpServer&, TFtpCtrlSocket& c, std::string& path, bool& allowed, std::string& answer) {
            (transfers_.get()->*handler)(Session(c), path, allowed, answer);
        };
    };
    engine.OnValidateGet = validation(&TransferPolicy::ValidateGet);
    engine.OnValidatePut = validation(&TransferPolicy::ValidatePut);
    engine.OnValidateDele = validation(&TransferPolicy::ValidateDele);
    engine.OnValidateRnFr = validation(&TransferPolicy::ValidateRnFr);
    engine.OnValidateRnTo = validation(&TransferPolicy::ValidateRnTo);

    // The data connection and the trailing number are dropped here and in the calls below; the
    // transfer policy keys its state by session.
    engine.OnRetrSessionConnected = [this](TFtpServer&, TFtpCtrlSocket& c, DataConnection*, int) {
        transfers_->RetrSessionConnected(Session(c));
    };
    engine.OnStorSessionConnected = [this](TFtpServer&, TFtpCtrlSocket& c, DataConnection*, int) {
        transfers_->StorSessionConnected(Session(c));
    };
    engine.OnRetrDataSent = [this](TFtpServer&, TFtpCtrlSocket& c, DataConnection*, int) {
        transfers_->RetrDataSent(Session(c));
    };
    engine.OnStorDataAvailable = [this](TFtpServer&, TFtpCtrlSocket& c, DataConnection*, const char*, int64_t length,
                                        int) { transfers_->StorDataAvailable(Session(c), length); };
    engine.OnRetrSessionClosed = [this](TFtpServer&, TFtpCtrlSocket& c, DataConnection*, int error) {
        transfers_->RetrSessionClosed(Session(c), error);
    };
    engine.OnStorSessionClosed = [this](TFtpServer&, TFtpCtrlSocket& c, DataConnection*, int error) {
        transfers_->StorSessionClosed(Session(c), error);
    };
}

TMyFtpConnection* SessionPolicy::NewSession() {
    auto* session = new TMyFtpConnection;
    session->SessionID = NextSessionId();
    // The id is a time value (SITE EXEC reads its milliseconds), so the same value serves as the
    // login time.
    session->LoginTime = session->SessionID;
    return session;
}

void SessionPolicy::ServiceStarted() {
    const TFtpOptionsObject* options = host_.Options.get();
    // The immediate clean-up runs only when one of the keep-days settings is positive; the timer
    // is started either way.
    if (options && (options->KeepLogsDays > 0 || options->KeepMonthLogsDays > 0)) logs_->CleanUpNow();
    logs_->StartCleanUpTimer();
}

void SessionPolicy::ServiceStopped() { logs_->StopCleanUpTimer(); }

void SessionPolicy::OptionsChanged() {
    // The clean-up runs with the FTP service: new keep-days settings switch
    // it on or off only while the service runs.
    if (host_.FtpServer.Active()) logs_->StartCleanUpTimer();
}

void SessionPolicy::StartMonitors() { housekeeping_->StartMonitors(); }

void SessionPolicy::FreeMonitors() { housekeeping_->FreeMonitors(); }

void SessionPolicy::CloseAllSessions() {
    const std::vector<TFtpCtrlSocket*> clients = host_.FtpServer.ClientList();
    for (TFtpCtrlSocket* client : clients) client->Abort();
}

PluginValues SessionPolicy::SessionValues(const TMyFtpConnection& session) {
    PluginValues values;
    values.UserName = session.UserName;
    // Before the login the engine's placeholder folder is no home: a login
    // plug-in that allows without naming one gets no folder of the server.
    if (session.LoggedIn) values.HomeDir = session.HomeDir;
    if (session.UserObject) values.Groups = session.UserObject->Groups;
    return values;
}

bool SessionPolicy::RunHook(TMyFtpConnection& session, int pluginType, const PluginValues& values, HookNext next) {
    const TPlugins* plugins = host_.Plugins.get();
    // With no active plug-in of the type, Next runs before this returns, with changed false and
    // the values unchanged; the false result tells the caller its continuation has already run.
    if (!plugins || !plugins->HasActive(pluginType)) {
        next(false, values);
        return false;
    }
    plugins->FirePlugins(&session, pluginType, values,
                         [this, next](const PluginRunResult& result, const PluginValues& after) {
                             // Plug-in problems are reported before the caller's continuation
                             // runs.
                             host_.ReportPluginProblems(result.Problems);
                             next(result.Changed, after);
                         });
    return true;
}

void SessionPolicy::FireHook(TMyFtpConnection& session, int pluginType, const PluginValues& values) {
    const TPlugins* plugins = host_.Plugins.get();
    // Nothing waits for the outcome: only the problems are reported.
    if (plugins && plugins->HasActive(pluginType))
        plugins->FirePlugins(&session, pluginType, values, [this](const PluginRunResult& result, const PluginValues&) {
            host_.ReportPluginProblems(result.Problems);
        });
}

bool SessionPolicy::KickStep(TMyFtpConnection& session, const std::string& commandWord) {
    // A session is kicked once: a further refusal inside the same command
    // counts, logs and fires nothing more.
    if (session.Closing) return true;
    const TFtpOptionsObject& options = *host_.Options;
    const std::string peer = session.PeerAddr;
    // The count is kept per peer address, so refusals from every session of that address add up
    // towards the kick.
    host_.BanKick.IncKickCount(peer, options);
    if (!host_.BanKick.KickCountExceeded(peer, options)) return false;
    host_.AddLog(kLogError, &session, " | KICKED for multiple abuse attempts.", kCatBanKick);
    host_.FireClientEvent(evtUserKicked, session.UserName, peer,
                          session.UserName + "|" + peer + "|Repeated " + commandWord + " abuse attempts");
    // Closing is set before Abort, so a second refusal within the same command returns true at the
    // check above without counting again.
    session.Closing = true;
    session.Abort();
    return true;
}

void SessionPolicy::AddTranscript(TMyFtpConnection& session, const std::string& line) {
    session.Log.push_back(line);
    while (session.Log.size() > kTranscriptLines) session.Log.pop_front();
}

}  // namespace parvex
