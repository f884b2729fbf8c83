/*
 * Decides who may connect and who may log in, and runs each login as a chain of asynchronous
 * steps. Authenticate defers the engine's reply and runs the before-login plug-in hook, then goes
 * to Decide (or down the plug-in's own path). From there the steps are authentication on a worker,
 * Decided, OpenRoots, a background quota count posted back to the session, Welcome, LoggedIn and
 * Finish, which releases the deferred reply. One shared LoginRun carries the attempt through every
 * callback, and each step first checks that the session object still exists. The ban and
 * multi-login refusals close the session instead of passing through Finish.
 */
#include "server/policy/admission.h"

#include "datamodel/adminpath.h"
#include "datamodel/background.h"
#include "datamodel/groups.h"
#include "datamodel/helpers.h"
#include "datamodel/options.h"
#include "datamodel/plugins.h"
#include "ftpengine/dataconnection.h"
#include "ftpengine/myftpconnection.h"
#include "server/host/activity.h"
#include "server/http/httpsecurity.h"
#include "server/policy/sessionpolicy.h"
#include "server/policy/transferpolicy.h"

#include <QPointer>
#include <QTimer>

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace parvex {

namespace {

// Time limit for CalcDirSize. Once it passes, the count throws "Timeout!" and CountQuota falls
// back to the folder's shared count or to an unenforced quota.
constexpr int kQuotaCountSeconds = 15;
// 2^20 bytes. Byte counts are divided by it with truncation, so 5,767,168 bytes (5.5 MB) reads as
// 5.
constexpr uint64_t kMegabyte = 1048576;

// Integer division, so for example 1,572,864 bytes used is shown as 1 MB.
std::string UsedMegabytes(const TMyFtpConnection& session) { return std::to_string(session.QuotaStatus() / kMegabyte); }

// Decide calls this only after LoginName has already turned a blank name or "(none)" into
// "anonymous".
bool IsAnonymousName(std::string_view name) { return SameText(name, "anonymous"); }

// The address of a session that the address lists and the ban never judge:
// the server's own listening address, 127.0.0.1 and the machine's first own
// address. Every local client, and everyone behind a local tunnel or proxy,
// comes from there.
bool ExemptPeer(const TActivity& host, const std::string& peer) {
    return peer == host.FtpServer.Addr || peer == "127.0.0.1" || peer == LocalIP();
}

// The exempt addresses are never banned: their failed logins make the
// answers to their next logins wait instead, longer after each further
// failure. One account of the failures for every profile, as the ban file is.
FailedLoginThrottle& ExemptLoginThrottle() {
    // A function-local static, built on first use and shared by every Admission in the process.
    // Failures are therefore counted per peer across all profiles, not per session.
    static FailedLoginThrottle throttle;
    return throttle;
}

int64_t MonotonicMs() {
    using namespace std::chrono;
    // The steady clock is not moved by wall-clock changes, so a throttle delay or an answerAtMs
    // deadline cannot be shortened or stretched by setting the system time.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool ListMatches(const std::string& list, const std::string& peer) {
    // Fields count from 1, and empty entries are skipped. An empty list matches nothing, so an
    // empty Allowed IPs list admits only exempt peers.
    for (int i = 1; i <= CountFields(list, '|'); ++i) {
        const std::string entry = GetField(list, i, '|');
        if (!entry.empty() && IPMatches(entry, peer)) return true;
    }
    return false;
}

std::string LoginName(const std::string& userName) {
    const std::string name = Trim(userName);
    // Only the trimmed copy is tested. A non-blank name comes back untrimmed, so " bob " stays "
    // bob ".
    return name.empty() || name == "(none)" ? "anonymous" : userName;
}

}  // namespace

// State of one login attempt. It is held by a shared_ptr that every callback captures, so it lives
// until the last step runs. The QPointer goes null when the connection object is destroyed.
struct Admission::LoginRun {
    QPointer<TMyFtpConnection> session;
    std::string userName;
    std::string password;
    std::string peer;
    bool exempt = false;       // the peer is never banned...
    // Stays 0 for a peer that is not exempt, so the wait computed in Finish is negative and the
    // answer goes out at once.
    int64_t answerAtMs = 0;    // ...its answer waits until then instead
    std::unique_ptr<TUserProfile> account;
};

Admission::Admission(SessionPolicy& policy) : policy_(policy), host_(policy.Host()) {}

// ---------------------------------------------------------------------------
// Connect filter
// ---------------------------------------------------------------------------

void Admission::ClientConnect(TMyFtpConnection& session) {
    const std::string peer = session.PeerAddr;
    // Exempt peers skip all three tests, so a local address is admitted even when it is listed in
    // Disallowed IPs.
    if (ExemptPeer(host_, peer)) return;
    const TFtpOptionsObject& options = *host_.Options;
    // Disallowed is tested before Allowed, so an address found in both lists is refused as
    // disallowed.
    if (ListMatches(options.DisAllowedIps, peer)) {
        host_.AddLog(kLogClientActivity, nullptr, "[" + peer + "] | Refused access - Found in \"Disallowed IPs",
                     kCatDenial);
        session.Abort();
        return;
    }
    if (!ListMatches(options.AllowedIps, peer)) {
        host_.AddLog(kLogClientActivity, nullptr, "[" + peer + "] | Refused access - Not in \"Allowed IPs", kCatDenial);
        session.Abort();
        return;
    }
    // The ban is the last test, and its refusal is logged at error level, unlike the list
    // refusals.
    if (host_.BanKick.IsBanned(peer, options)) {
        host_.AddLog(kLogError, nullptr, "Peer address [" + peer + "] Denied access - Temporarily BANNED.", kCatDenial);
        session.Abort();
        return;
    }
    host_.AddLog(kLogClientActivity, &session, " | Connects. Error code = 0", kCatClientInfo);
}

// ---------------------------------------------------------------------------
// Login
// ---------------------------------------------------------------------------

void Admission::Authenticate(TMyFtpConnection& session, const std::string& userName, const std::string& password) {
    // The engine holds its reply to PASS until Finish calls CompleteLogin, or until the session is
    // aborted or closed.
    session.DeferLogin();
    auto run = std::make_shared<LoginRun>();
    run->session = &session;
    run->userName = userName;
    run->password = password;
    run->peer = session.PeerAddr;
    run->exempt = ExemptPeer(host_, run->peer);
    // Asked before the decision, so that the wait tells nothing about it.
    if (run->exempt) {
        const int64_t now = MonotonicMs();
        // For example, with now at 10000 and a throttle delay of 2000, answerAtMs is 12000. A
        // decision finished at 10300 then waits 1700 ms in Finish.
        run->answerAtMs = now + ExemptLoginThrottle().DelayMs(run->peer, now);
    }

    PluginValues values = SessionPolicy::SessionValues(session);
    // When no plug-in changed anything, the normal decision runs. The callback may arrive later,
    // so the session is checked first.
    policy_.RunHook(session, plgBeforeLogin, values, [this, run](bool changed, const PluginValues& result) {
        if (!run->session) return;
        if (!changed) {
            Decide(run);
            return;
        }
        // A plug-in refusal goes straight to Finish, so it counts neither towards the ban nor
        // towards the throttle.
        if (!result.Allow) {
            Finish(run, false);  // a plug-in said no
            return;
        }
        run->userName = result.UserName;
        PluginValues kept = result;
        // The plug-ins decided the login: the account is modelled on what
        // the anonymous login would get.
        const std::shared_ptr<const TUserGroups> groups = host_.CurrentUserGroups();
        // The plug-in path authenticates the "anonymous" account with a fixed password to get a
        // model profile. When the groups cannot be read, an empty TUserGroups is used, and with no
        // usable anonymous account the login is refused.
        AuthenticateUserAsync(groups ? groups : std::make_shared<TUserGroups>(), "anonymous",
                              "keeper@", host_.ProfileNo, run->session,
                              [this, run, kept, groups](std::unique_ptr<TUserProfile> model, const std::string&) {
                                  if (!run->session) return;
                                  if (!model) {
                                      Finish(run, false);
                                      return;
                                  }
                                  model->UserName = kept.UserName;
                                  model->SetPassword(run->password);
                                  model->Date1 = QDateTime::currentDateTime();
                                  model->HomeDir = kept.HomeDir;
                                  if (groups) MergeGroupRights(*model, *groups);
                                  run->session->UserName = kept.UserName;
                                  run->session->PassWord = run->password;
                                  // When the plug-in did not handle the login, the normal decision
                                  // runs under the plug-in's user name. The model built here is
                                  // dropped as it goes out of scope.
                                  if (!kept.Handled) {
                                      Decide(run);
                                      return;
                                  }
                                  TMyFtpConnection& s = *run->session;
                                  s.UserObject = std::move(model);
                                  // A handled login skips the ban test, the multi-login limit, the
                                  // quota count, the welcome and LoggedIn. It opens the plug-in's
                                  // home folder and finishes accepted.
                                  if (!OpenRoots(s, kept.HomeDir)) {
                                      Finish(run, false);
                                      return;
                                  }
                                  s.LoggedIn = true;
                                  Finish(run, true);
                              });
    });
}

void Admission::Decide(const std::shared_ptr<LoginRun>& run) {
    TMyFtpConnection& session = *run->session;
    const TFtpOptionsObject& options = *host_.Options;
    // The ban is tested again here, because a ban can be set between the connect and this login.
    // Exempt peers are never judged by it.
    if (!run->exempt && host_.BanKick.IsBanned(run->peer, options)) {
        host_.AddLog(kLogError, &session, " Denied access - Temporarily BANNED.", kCatDenial);
        session.Abort();
        return;
    }
    run->userName = LoginName(run->userName);
    if (session.UserName != run->userName) session.UserName = run->userName;
    session.Anonymous = IsAnonymousName(run->userName);
    // The anonymous login asks for an address as its password; an empty
    // one is a failed login like a wrong password.
    if (session.Anonymous && run->password.empty()) {
        // Refuse with counting, so an empty anonymous password counts towards the ban just as a
        // wrong password does.
        Refuse(run, true);
        return;
    }
    // The groups as the file holds them now: a group changed on disk
    // governs this login.
    const std::shared_ptr<const TUserGroups> groups = host_.CurrentUserGroups();
    // Unreadable groups refuse the login without counting it against the peer.
    if (!groups) {
        host_.AddLog(kLogError, &session, " | Login refused: the user groups could not be read.", kCatDenial);
        Finish(run, false);
        return;
    }
    AuthenticateUserAsync(groups, run->userName, run->password, host_.ProfileNo, &session,
                          [this, run](std::unique_ptr<TUserProfile> account, const std::string& error) {
                              // When the session is gone by the time the worker answers, the run
                              // is simply dropped.
                              if (run->session) Decided(run, std::move(account), error);
                          });
}

bool Admission::OpenRoots(TMyFtpConnection& session, const std::string& folder) {
    std::string home;
    try {
        home = LocalPath(folder);
    } catch (const std::exception&) {
        // An unresolvable folder fails without a log line of its own.
        return false;
    }
    AdminPlace place;
    std::string refusal;
    if (home.empty() || !OpenAdminPath(home, place, refusal, AdminWalk{.makeFolders = true}) ||
        !S_ISDIR(place.look.st_mode) || place.path == "/") {
        host_.AddLog(kLogError, &session,
                     refusal.empty() ? " | Home folder \"" + folder + "\" cannot be used."
                                     : " | Home folder \"" + folder + "\" refused: " + refusal + ".",
                     kCatDenial);
        return false;
    }
    session.HomeDir = SetTrailingSlash(place.path, true);
    // Each login starts at the virtual root, above the home folder with its trailing slash.
    session.SetVirtualDir("/");
    session.OpenTree();
    const SessionTree& roots = session.OpenedRoots();
    for (const RefusedRoot& refused : roots.Refused()) {
        // A refusal's tag indexes the account's Aliases. With three aliases, tag 2 is reported as
        // that virtual folder, while tag -1 or an out-of-range tag is reported as the home folder.
        const bool alias = refused.tag >= 0 && session.UserObject &&
                           refused.tag < static_cast<int>(session.UserObject->Aliases.size());
        const std::string what = alias ? "Virtual folder \"" + session.UserObject->Aliases[refused.tag].AliasName +
                                             "\" (" + refused.path + ") left out: "
                                       : "Home folder \"" + refused.path + "\" refused: ";
        host_.AddLog(kLogError, &session, " | " + what + refused.why + ".", kCatDenial);
    }
    // Virtual folders that did open do not rescue a login whose home folder did not.
    if (!roots.HasHome()) {
        host_.AddLog(kLogError, &session, " | Home folder \"" + folder + "\" cannot be used.", kCatDenial);
        return false;
    }
    return true;
}

void Admission::Decided(const std::shared_ptr<LoginRun>& run, std::unique_ptr<TUserProfile> account,
                        const std::string& error) {
    TMyFtpConnection& session = *run->session;
    const TFtpOptionsObject& options = *host_.Options;
    // An authenticator error is logged and refused, but does not count towards the ban.
    if (!error.empty()) {
        host_.AddLog(kLogError, &session, " | Login refused: " + error, kCatDenial);
        Finish(run, false);
        return;
    }
    // No account and no error means the name or password was wrong, and that counts towards the
    // ban.
    if (!account) {
        Refuse(run, true);
        return;
    }
    if (account->Blocked) {
        Finish(run, false);  // refused like a wrong password, but not counted
        return;
    }
    // Caps an anonymous account at the global limit. With a global limit of 100: an account at 0
    // gets 100, one at 50 keeps 50, and one at 200 gets 100.
    if (session.Anonymous && options.SpeedLimit > 0 &&
        (account->SpeedLimit <= 0 || account->SpeedLimit > options.SpeedLimit))
        account->SpeedLimit = options.SpeedLimit;
    // The account is stored before TooManySessions, which reads it; from here on this session also
    // counts in other logins' checks.
    session.UserObject = std::move(account);
    const TUserProfile& profile = *session.UserObject;

    // This refusal answers 421 itself and closes the session once the reply is sent, without
    // Finish or a ban count.
    if (TooManySessions(host_.FtpServer, session)) {
        host_.AddLog(kLogError, &session, " Denied access - Already connected.", kCatDenial);
        session.SendAnswer("421 Peer has too many simultanious connections. Closing...");
        session.CloseWhenAllSent();
        return;
    }
    std::string home;
    try {
        // Template expansion can throw, and its message is logged as the refusal reason.
        home = ExpandHomeTemplate(profile.HomeDir, options.DefaultDirectory, profile.UserName);
    } catch (const std::exception& e) {
        host_.AddLog(kLogError, &session, std::string(" | Home folder refused: ") + e.what(), kCatDenial);
        Finish(run, false);
        return;
    }
    if (!OpenRoots(session, home)) {
        Finish(run, false);
        return;
    }
    // A negative quota clamps to 0, which means no quota and skips the count. The log shows the
    // quota in MB.
    session.Quota = uint64_t(std::max(profile.Quota, 0));
    if (session.Quota != 0) {
        CountQuota(run);
        return;
    }
    Welcome(run);
}

void Admission::CountQuota(const std::shared_ptr<LoginRun>& run) {
    TMyFtpConnection& session = *run->session;
    host_.AddLog(kLogClientActivity, &session, " | Checking status of Quota...( " + session.HomeDir + ")", kCatSystemInfo);
    const std::string folder = session.HomeDir;
    // Counted at every login, also while other sessions of the folder are
    // open: its files may have changed where none of them looked.
    const QuotaCounts::Start start = QuotaCounts::Begin(folder);
    const QDateTime deadline = QDateTime::currentDateTime().addSecs(kQuotaCountSeconds);
    // The background job reports back through this pointer to the session, and touches the session
    // only inside the posted callback.
    QPointer<QObject> receiver(run->session.data());
    RunInBackground([this, run, folder, start, deadline, receiver] {
        uint64_t size = 0;
        std::string failure;
        try {
            // Runs on a worker, using only the captured folder and deadline.
            size = CalcDirSize(folder, deadline);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        PostToReceiver(receiver, [this, run, size, failure, start] {
            if (!run->session) return;
            TMyFtpConnection& session = *run->session;
            if (failure.empty()) {
                // Three outcomes: a fresh count is joined into the folder's shared count; a
                // failure borrows the open sessions' count; or, with neither, the session gets its
                // own count starting from zero.
                session.QuotaUse = QuotaCounts::Join(session.HomeDir, size, start);
            } else if ((session.QuotaUse = QuotaCounts::Find(session.HomeDir))) {
                // The open sessions of the folder keep a count: this one shares it.
                host_.AddLog(kLogError, &session, " | Quota count failed (" + failure + "); the count of the folder's open sessions is used.",
                             kCatSystemInfo);
            } else {
                // An unknown use must not lock the account's uploads for the
                // whole session: it counts from nothing, on its own.
                session.QuotaUse = std::make_shared<QuotaUsage>();
                host_.AddLog(kLogError, &session, " | Quota count failed (" + failure + "); the quota is not enforced in this session.",
                             kCatSystemInfo);
            }
            QuotaCounted(run);
        });
    });
}

void Admission::QuotaCounted(const std::shared_ptr<LoginRun>& run) {
    TMyFtpConnection& session = *run->session;
    host_.AddLog(kLogClientActivity, &session,
                 " | Quotastatus: " + UsedMegabytes(session) + " of " + std::to_string(session.Quota) + " MB",
                 kCatClientInfo);
    Welcome(run);
}

void Admission::Welcome(const std::shared_ptr<LoginRun>& run) {
    TMyFtpConnection& session = *run->session;
    const TUserProfile& profile = *session.UserObject;
    const TFtpOptionsObject& options = *host_.Options;
    std::string lines;
    bool macros = true;
    // Anonymous logins get MsgAnonym with no macros. Other logins get their account's greeting, or
    // MsgAuth when that is blank, with macros filled in.
    if (session.Anonymous) {
        lines = options.MsgAnonym;
        macros = false;
    } else {
        lines = Trim(profile.Greeting).empty() ? options.MsgAuth : profile.Greeting;
    }
    // The lines leave with the login's own last line, the reply in one send.
    for (int i = 1; i <= CountFields(lines, '|'); ++i) {
        std::string line = GetField(lines, i, '|');
        if (macros) line = ExpandMessageMacros(session, line, profile);
        session.QueueAnswer("230-" + CleanReplyText(line));
    }
    session.QueueAnswer("230-");
    LoggedIn(run);
}

void Admission::LoggedIn(const std::shared_ptr<LoginRun>& run) {
    TMyFtpConnection& session = *run->session;
    const TFtpOptionsObject& options = *host_.Options;
    host_.AddLog(kLogClientActivity, nullptr, "User [" + run->userName + "] logged in.", kCatConnects);
    // A successful login wipes the peer's ban and kick counts, and an exempt peer's throttle.
    host_.BanKick.ClearBan(run->peer, options);
    host_.BanKick.ClearKickCount(run->peer, options);
    if (run->exempt) ExemptLoginThrottle().RecordSuccess(run->peer);
    session.LoggedIn = true;
    session.LoginTime = QDateTime::currentDateTime();
    host_.FireEvent(evtUserLogin, &session, session.UserName);
    host_.LoginsPerHour.Add(1);
    // The after-login hook is fired without waiting for its result.
    policy_.FireHook(session, plgAfterLogin, SessionPolicy::SessionValues(session));
    Finish(run, true);
}

void Admission::Refuse(const std::shared_ptr<LoginRun>& run, bool countsTowardsBan) {
    const TFtpOptionsObject& options = *host_.Options;
    // Exempt peers are never banned; a failure only lengthens the wait before their next answers.
    if (countsTowardsBan && run->exempt) {
        ExemptLoginThrottle().RecordFailure(run->peer, MonotonicMs());
        host_.AddLog(kLogClientActivity, nullptr, "User [" + run->userName + "] denied access.", kCatDenial);
    } else if (countsTowardsBan) {
        host_.BanKick.IncBanCount(run->peer, options);
        host_.AddLog(kLogClientActivity, nullptr, "User [" + run->userName + "] denied access.", kCatDenial);
        // The ban applies to this peer's next connect or login through IsBanned. This attempt
        // still just finishes refused.
        if (host_.BanKick.BanCountExceeded(run->peer, options)) {
            host_.FireClientEvent(evtUserBanned, run->session->UserName, run->peer,
                                  run->session->UserName + "|" + run->peer + "|Repeated illegal Login attempts");
            host_.BanKick.SetBanned(run->peer, options);
            host_.AddLog(kLogError, nullptr, "Peer address [" + run->peer + "] Temporarily BANNED.", kCatBanKick);
        }
    }
    Finish(run, false);
}

void Admission::Finish(const std::shared_ptr<LoginRun>& run, bool accepted) {
    if (!run->session) return;
    TMyFtpConnection& session = *run->session;
    if (!accepted) {
        // Drops any account a refused path had already stored, for example after OpenRoots failed,
        // so nothing of it remains on the session.
        session.UserObject.reset();
        session.LoggedIn = false;
    }
    // Overwrites this run's copy of the password in place, keeping its length, before the run may
    // linger in a timer.
    run->password.assign(run->password.size(), '\0');
    const int64_t wait = run->answerAtMs - MonotonicMs();
    if (wait <= 0) {
        host_.FtpServer.CompleteLogin(session, accepted);
        return;
    }
    // The session reads no command until its login is answered.
    // (A session lives no longer than its server.)
    QTimer::singleShot(std::chrono::milliseconds(wait), Qt::PreciseTimer, &session,
                       [server = &host_.FtpServer, run, accepted] {
                           if (run->session) server->CompleteLogin(*run->session, accepted);
                       });
}

// ---------------------------------------------------------------------------
// Disconnection
// ---------------------------------------------------------------------------

void Admission::ClientDisconnect(TMyFtpConnection& session) {
    // A session from the server's own listening address that never gave a user name leaves no log
    // line or event.
    if (session.PeerAddr == host_.FtpServer.Addr && session.UserName.empty()) return;
    host_.AddLog(kLogClientActivity, &session, " | Disconnected. Error = 0", kCatConnects);
    // Only a session that logged in can log out.
    if (session.LoggedIn) host_.FireClientEvent(evtUserLogout, session.UserName, session.PeerAddr, session.UserName);
    if (session.HasOpenedFile) {
        host_.AddLog(kLogClientActivity, &session, " | Client had open files - Clean up.", kCatClientInfo);
        session.HasOpenedFile = false;
        host_.AddLog(kLogClientActivity, &session, " | Cleanup finished.", kCatClientInfo);
    }
    if (session.UserObject) {
        session.UserObject.reset();
        host_.AddLog(kLogClientActivity, &session, " | Client Object destroyed.", kCatClientInfo);
    }
    // The quota count goes with the session object, after the end of its
    // transfer has been counted.
}

void Admission::LogOut(TMyFtpConnection& session) {
    // A session that never logged in has nothing to reset.
    if (!session.LoggedIn) return;
    // The transfer ends while the session is still the old login's, so its
    // accounting is that login's too.
    session.Data().AbortByClient();
    host_.AddLog(kLogClientActivity, &session, " | Logged out.", kCatConnects);
    host_.FireClientEvent(evtUserLogout, session.UserName, session.PeerAddr, session.UserName);
    session.LoggedIn = false;
    session.FtpState = TFtpCtrlState::ftpcWaitingUserCode;
    session.UserObject.reset();
    session.Anonymous = false;
    session.AlreadyAuthenticated = false;
    session.Quota = 0;
    // The quota count is released here, and the rename pair is cleared, so the next login counts
    // and renames afresh.
    session.QuotaUse.reset();
    session.RenameFrom.clear();
    session.RenameTo.clear();
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

bool TooManySessions(const TFtpServer& server, const TMyFtpConnection& session) {
    const TUserProfile* account = session.UserObject.get();
    if (!account) return false;
    // The other sessions are counted only as far as the limit: every login
    // runs this over the whole session list, and an account without a limit
    // needs no count at all.
    if (account->MultipleLogins && account->MaxClientConnections <= 0) return false;
    const int limit = account->MultipleLogins ? account->MaxClientConnections : 1;
    int count = 0;
    for (const TFtpCtrlSocket* client : server.ClientList()) {
        const auto* other = dynamic_cast<const TMyFtpConnection*>(client);
        if (!other || other == &session || !other->UserObject) continue;
        // Only other sessions with the same address and name, that already hold an account, are
        // counted. With a limit of 3, two others still allow this one, while a third other returns
        // true at once.
        if (other->PeerAddr == session.PeerAddr && SameText(other->UserName, session.UserName) && ++count >= limit)
            return true;
    }
    return false;
}

std::string ExpandMessageMacros(const TMyFtpConnection& session, std::string_view line, const TUserProfile& account) {
    std::string text = ReplaceAll(line, "%%user%%", session.UserName);
    text = ReplaceAll(text, "%%name%%", account.FullName);
    if (session.Quota != 0) {
        const uint64_t used = session.QuotaStatus() / kMegabyte;
        // Signed, so an overrun shows as negative: a quota of 100 with 120 MB used gives -20.
        // Without a quota the quota macros are left as written.
        const int64_t remaining = int64_t(session.Quota) - int64_t(used);
        text = ReplaceAll(text, "%%quotaremaining%%", std::to_string(remaining));
        text = ReplaceAll(text, "%%quota%%", std::to_string(session.Quota));
        text = ReplaceAll(text, "%%quotastatus%%", std::to_string(used));
    }
    return text;
}

std::vector<std::string> GoodbyeLines(const TMyFtpConnection& session, const TFtpOptionsObject& options) {
    const TUserProfile* account = session.UserObject.get();
    if (!session.LoggedIn || !account) return {};
    // The account's goodbye wins unless it is blank, the same rule the welcome uses for the
    // greeting.
    const std::string text = Trim(account->Goodbye).empty() ? options.Goodbye : account->Goodbye;
    std::vector<std::string> lines;
    for (int i = 1; i <= CountFields(text, '|'); ++i) {
        std::string line = GetField(text, i, '|');
        if (!session.Anonymous) line = ExpandMessageMacros(session, line, *account);
        lines.push_back(CleanReplyText(line));
    }
    return lines;
}

uint64_t CalcDirSize(const std::string& folder, const QDateTime& deadline) {
    // The folder's own tree only: sub-folders are entered by their handles,
    // never through a link, whatever is renamed or swapped while it counts.
    const UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The strerror text of the failed open becomes the exception message that CountQuota logs.
    if (!top.Valid()) throw Exception(std::strerror(errno));
    uint64_t total = 0;
    int counter = 0;
    VisitFolderTree(top.Get(), [&](const std::string&, const struct stat& st) {
        // The clock is read only on every 20th entry, so up to 19 more entries may be visited
        // after the deadline before "Timeout!" is thrown from the visitor.
        if (++counter % 20 == 0 && QDateTime::currentDateTime() > deadline) throw Exception("Timeout!");
        // Only regular files count, and SaturatingAdd stops at the uint64 maximum instead of
        // wrapping around.
        if (S_ISREG(st.st_mode)) total = SaturatingAdd(total, uint64_t(st.st_size));
        return true;
    });
    return total;
}

}  // namespace parvex
