// The pages of the remote administration, built from the templates of the
// administration document folder and from plain values: the result pages,
// the user and profile forms, the statistics query form, a session's
// connection information (page and text), the session table, the session
// text behind "sendraw" and the recent activity of the day log.
//
// The builders return the rendered text; the service decides where it goes
// (it is sent from memory and also written to the page's result file). A
// missing template throws the template engine's Exception, which the service
// turns into its "Internal Failure" page. Every text from a client, an
// account, a log or a file is escaped where it enters HTML; the pieces named
// "...Html" are HTML the caller built from escaped parts.
#pragma once

#include "server/admin/sessionsnapshot.h"

#include <QDate>
#include <QDateTime>

#include <string>
#include <string_view>
#include <vector>

namespace parvex {

struct TFtpOptionsObject;
struct TUserProfile;
class TUserGroups;

// The state every result page shows in its head.
struct PageStatus {
    std::string Header;       // the profile's server name
    bool FtpActive = false;   // the FTP listener is listening
    int SessionCount = 0;     // open FTP sessions
    std::string FtpAddr;      // the FTP service's address and port as set from the options
    std::string FtpPort;
};

// A result page: the template with "header", "lastmethod", "active",
// "numsessions", "uptime" (empty), "result", "page" and "ipport" filled.
std::string RenderResultPage(const std::string& docDir, std::string_view templateName, const PageStatus& status,
                             std::string_view lastMethodHtml, std::string_view resultHtml, std::string_view pageHtml);

// The statistics query form proposing the first of Today's month up to Today.
std::string RenderStatisticsForm(const std::string& docDir, std::string_view templateName, const QDate& today);

// The user form: "UserProperties.html" filled from the account, or, without
// one, "NewUserProperties.html" with a new account's defaults. The page never
// shows a password. The ticks are the account's own rights, which always
// count; the tag "grouprights" names the rights its group-controlled groups
// of Groups add at login, the tag "groupsettings" what they set in place of
// the account's own quota, speed limit, logins at a time and texts, a group
// Groups does not have, or that the account has no group.
std::string RenderUserPage(const std::string& docDir, const TUserProfile* account,
                           const std::vector<std::string>& groupNames, const TUserGroups* groups = nullptr);

// The stored home folder a user page shows for an account: its own, or the
// default template (kDefaultHomeTemplate) when it has none.
std::string ShownHomeTemplate(const TUserProfile& account);

// Creates the account's home folder (with its parents) when it is missing,
// as viewing the account's page does, but only when the folder lies inside
// the base folder of the users' homes: a page view never creates a folder
// anywhere else. Returns true when the folder exists afterwards.
bool EnsureHomeFolderInsideBase(const TUserProfile& account, const std::string& baseFolder);

// The profile form "ProfileProperties.html" filled from the options; the
// administrator password is never shown.
std::string RenderProfilePage(const std::string& docDir, const TFtpOptionsObject& options);

// What the preferences form stored, for its answer: a table with one row per
// setting of the form, as the profile now holds it. The administrator
// password is never shown, only whether the form changed it.
std::string PreferencesSummaryHtml(const TFtpOptionsObject& options, bool passwordChanged);

// A session's connection information: "pgConnInfo.html" as a page, or
// "pgConnInfo.txt" as plain text (lines joined by CR LF, with a final one).
// Every tag starts as "N/A".
std::string RenderConnInfoPage(const std::string& docDir, const SessionSnapshot& session, const QDateTime& now);
std::string RenderConnInfoText(const std::string& docDir, const SessionSnapshot& session, const QDateTime& now);

// The table of open sessions: per session a row with the login (linked to
// its user page for an account), the name, and links to its information and
// to close it, then a row each for the download and upload rates.
std::string BuildSessionTable(const std::vector<SessionSnapshot>& sessions);

// The session text the configuration utility reads: one line per session,
// "login|name|connect time|session id", lines joined by a single CR.
std::string BuildSessionText(const std::vector<SessionSnapshot>& sessions);

// The entries of the HTML day log written within two hours before Now, in
// file order, each as its own HTML line (see DayLogLineHtml). Lines that
// hold no entry (markup lines) or whose time does not read are skipped; the
// search from the end stops at the first older entry. A missing file gives
// "".
std::string ReadRecentActivity(const std::string& dayLogFile, const QDateTime& now);

// A day-log line made safe for a page: the markup the activity log writes
// (<b>, </b>, <br>, </font>, <font color="#RRGGBB">) and character
// references are kept; every other '<', '>', '&' or '"' is escaped. The log
// writer already escapes entry texts; this guards against lines from any
// other source.
std::string DayLogLineHtml(std::string_view line);

// The welcome text proposed for a new account (lines joined by '|').
inline constexpr const char* kNewUserWelcome =
    "Welcome to our FTP Server, %%name%%.|------|Please note that all activity on this server is logged and "
    "monitored.|If you don't agree to this, please disconnect now.|-------";

}  // namespace parvex
