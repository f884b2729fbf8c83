// Who may connect and log in: the address lists and the ban when a client
// connects, the login decision with its plug-ins, the anonymous account, the
// multi-login limit, the home folder, the quota count and the welcome text,
// failed logins counted towards a ban, and the clean-up when the client
// goes. The decision runs on workers (the user file, PAM, the quota count),
// so the login's reply is deferred until it is made.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

class SessionPolicy;
class TActivity;
struct TFtpOptionsObject;
class TFtpServer;
class TMyFtpConnection;
struct TUserProfile;

class Admission {
public:
    explicit Admission(SessionPolicy& policy);

    // A client has connected; a refused one is closed before the banner.
    void ClientConnect(TMyFtpConnection& session);
    // PASS: decides the login; the engine's reply waits for the decision.
    void Authenticate(TMyFtpConnection& session, const std::string& userName, const std::string& password);
    void ClientDisconnect(TMyFtpConnection& session);
    // Ends the login of a logged-in session that asks for another (USER
    // again), as its disconnection would: a running transfer is aborted
    // (its closing reply goes out now), "On User Logged Out" fires, and the
    // account, its quota and its rename in progress are dropped, so nothing
    // of the old login goes on under the new name.
    void LogOut(TMyFtpConnection& session);

private:
    struct LoginRun;

    void Decide(const std::shared_ptr<LoginRun>& run);
    void Decided(const std::shared_ptr<LoginRun>& run, std::unique_ptr<TUserProfile> account, const std::string& error);
    void CountQuota(const std::shared_ptr<LoginRun>& run);
    void QuotaCounted(const std::shared_ptr<LoginRun>& run);
    void Welcome(const std::shared_ptr<LoginRun>& run);
    void LoggedIn(const std::shared_ptr<LoginRun>& run);
    void Refuse(const std::shared_ptr<LoginRun>& run, bool countsTowardsBan);
    void Finish(const std::shared_ptr<LoginRun>& run, bool accepted);
    // Opens the session's roots for the account it logs in to: the home
    // folder Folder (made when it is missing) and the virtual folders'
    // targets, each followed through a link only where the administrator
    // alone could have put it. False, logged, when the home folder cannot
    // be one; a virtual folder that cannot serve is left out (logged).
    bool OpenRoots(TMyFtpConnection& session, const std::string& folder);

    SessionPolicy& policy_;
    TActivity& host_;
};

// True when the account may not open one more session from the session's
// address: other sessions of the same login name (any case) from that
// address that have passed the login decision count; the account's
// MultipleLogins and MaxClientConnections decide.
bool TooManySessions(const TFtpServer& server, const TMyFtpConnection& session);

// A welcome line with %%user%%, %%name%% and, for a session with a quota,
// %%quotaremaining%%, %%quota%% and %%quotastatus%% (MB) filled in; the
// macros are found ignoring case.
std::string ExpandMessageMacros(const TMyFtpConnection& session, std::string_view line, const TUserProfile& account);

// The lines of the goodbye text a logged-in session gets when it ends with
// QUIT, by the rule its welcome follows: the account's own goodbye (a
// group-controlled group's, where the login merged one in its place), else
// the profile's Goodbye; '|' separates the lines, and the macros are filled
// in as in the welcome (not for anonymous logins). None before a login.
std::vector<std::string> GoodbyeLines(const TMyFtpConnection& session, const TFtpOptionsObject& options);

// The bytes of the regular files in a folder tree (links are not followed).
// Throws Exception "Timeout!" once the deadline has passed.
uint64_t CalcDirSize(const std::string& folder, const QDateTime& deadline);

}  // namespace parvex
