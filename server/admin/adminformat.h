// Pieces of the remote administration pages that need no session or window
// state: the navigation menu, size and rate texts, the group selection, the
// user list, a session's transfer history, the statistics form's dates and
// the session text lines the configuration utility reads.
//
// Every text that comes from an account, a client or a file is escaped here
// where it enters HTML; the results are HTML fragments for
// TTemplateObject::SetHtml.
#pragma once

#include <QDate>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parvex {

// The navigation that every page receives as its "page" value: fifteen lines
// joined by CR.
const std::string& AdminMenuHtml();

// The command a request path names: the part after its last '/', '\' or ':'.
std::string CommandName(std::string_view path);

// A value (a login, a session id) as it goes into a link of the pages
// ("EditUser&" + the value): every byte but letters, digits and "-._~"
// percent-encoded, so that whatever a login holds ("../", '&', '"', a
// blank) the link stays the one command it names. DecodeLinkValue reads it
// back: every "%" with two hex digits decoded, any other text kept.
std::string LinkValue(std::string_view value);
std::string DecodeLinkValue(std::string_view text);

// A count and what it counts, in the singular for one and in the plural
// (an "s" added) otherwise: "1 open session", "0 open sessions".
std::string CountedText(int count, std::string_view noun);

// Texts of a transfer's size and rate: two decimals and a unit, each unit
// chosen when the value is strictly above its bound (1024, 1048576,
// 1073741824): "2.93 KB" and "1.95 KB/sec". No time gives the size in bytes
// ("3000 bytes") and "0 B/sec".
struct TransferRateTexts {
    std::string SizeText;
    std::string RateText;
};
TransferRateTexts FormatTransferRate(uint64_t bytes, uint64_t millis);

// The user page's group selection: a table cell holding a <select> named
// "UserGroup" with one option per group, in list order; the option whose name
// equals Selected (ignoring case) is selected. An account that lists several
// groups ("a,b") matches none of them: its group text is then offered as an
// option of its own, selected, so that saving the page keeps it.
std::string BuildGroupSelect(const std::vector<std::string>& groupNames, std::string_view selected);

// The list of users for profile N, as rows of a table: each stored line of
// the user file (sorted as stored) deciphered with Key; an account whose
// profile list is not empty and does not hold N is left out; a line that does
// not decipher is skipped. Each row links the login to its edit page.
std::string BuildUserList(std::vector<std::string> storedLines, int profile, std::string_view key);

// A path as the transfer history stores it back in its own form: the history
// writes a path's ';', '|' and '%' as %3B, %7C and %25 (any other '%' stays).
std::string DecodeHistoryPath(std::string_view stored);

// A session's transfer history ("flag|path" entries separated by ';', flag 0
// for success) as lines "[ Success ] name" or "[ Failed  ] name", each
// followed by LineBreak; then, when a transfer in this direction is running
// (RunningFile not empty), RunningPrefix and its name. Only the name part of
// each path is shown, with the history's escapes decoded. Html escapes the
// names.
std::string FormatFileHistory(std::string_view history, std::string_view runningPrefix, std::string_view runningFile,
                              std::string_view lineBreak, bool html);

// The statistics form's proposal for the given day: the first of its month
// up to that day. Tag names with their values.
std::vector<std::pair<std::string, std::string>> StatisticsFormValues(const QDate& today);

// One line of the session text behind "sendraw": login, name, connect time
// and session id joined by '|'. A '|', CR or LF inside a field becomes a
// blank, so a field can never shift the others or start another line.
std::string SessionTextLine(std::string_view login, std::string_view name, std::string_view connectTime,
                            std::string_view sessionId);

}  // namespace parvex
