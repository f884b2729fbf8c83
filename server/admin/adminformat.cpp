/*
 * Builds the text and HTML pieces of the remote administration pages from plain values, holding no
 * state apart from the menu, which is assembled once and then shared. Small unnamed helpers do the
 * common work: two-decimal numbers, the choice of size unit, the name part of a path and one-line
 * fields. The public functions combine them. Text that comes from accounts, history or posted
 * values passes through HtmlEscape before it enters HTML, and through LinkValue before it enters a
 * link.
 */
#include "server/admin/adminformat.h"

#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "datamodel/helpers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>

namespace parvex {

namespace {

// Fixed-point with two decimals and '.', whatever the process's locale.
std::string TwoDecimals(double value) {
    // std::to_chars ignores the locale, so the decimal point is always '.', and result.ptr marks
    // where the written text ends.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

// The number a value is divided by, and the unit name printed after the quotient.
struct Unit {
    double Divisor;
    const char* Name;
};

// Each test is strictly greater-than, so exactly 1024 stays "1024.00 Bytes", while 1025 becomes
// "1.00 KB".
Unit SizeUnit(double value, bool rate) {
    if (value > 1073741824.0) return {1073741824.0, rate ? "GB/sec" : "GB"};
    if (value > 1048576.0) return {1048576.0, rate ? "MB/sec" : "MB"};
    if (value > 1024.0) return {1024.0, rate ? "KB/sec" : "KB"};
    return {1.0, rate ? "B/sec" : "Bytes"};
}

// The part of a stored path after its last '\', '/' or ':'.
std::string NamePart(std::string_view path) {
    // "C:\dir\file.txt" gives "file.txt", a bare "file" with no separator is returned whole, and a
    // trailing separator gives "".
    const std::size_t cut = path.find_last_of("\\/:");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Each '|', CR or LF is replaced by a blank rather than removed, so words on either side stay
// apart.
std::string OneLineField(std::string_view text) {
    std::string field(text);
    for (char& c : field) {
        if (c == '|' || c == '\r' || c == '\n') c = ' ';
    }
    return field;
}

}  // namespace

const std::string& AdminMenuHtml() {
    // The function-local static runs this lambda once, on the first call, and every later call
    // returns the same string.
    static const std::string menu = [] {
        static const char* const lines[] = {
            "<p><a href=\"Stopit\">Stop server</a><br>",
            "<a href=\"Startit\">Start server</a></p>",
            "<p><a href=\"ShowAll\">",
            "Show active sessions<br>",
            "</a><a href=\"CloseAll\">Close all open sessions</a></p>",
            "<p><a href=\"Activity\">Show Activity last 2 hours</a><br>",
            "<a href=\"UserList\">",
            "List/modify users</a><br>",
            "<a href=\"AddAUser\">",
            "Add a user</a><br>",
            "<a href=\"Preferences\">",
            "Modify preferences</a><br>",
            "<a href=\"Restart\">",
            "Restart application</a><br>",
            "</p>",
        };
        std::string text;
        for (const char* line : lines) {
            // The CR goes only between lines, so the menu neither starts nor ends with one.
            if (!text.empty()) text += '\r';
            text += line;
        }
        return text;
    }();
    return menu;
}

std::string CommandName(std::string_view path) { return NamePart(path); }

std::string LinkValue(std::string_view value) {
    // Each byte is split into its high and low four bits, each written as an uppercase hex digit:
    // a blank (0x20) becomes "%20".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string link;
    for (const char c : value) {
        // std::isalnum needs a value that fits unsigned char, so a byte above 0x7F is passed
        // without turning negative.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            link += c;
        } else {
            link += '%';
            link += kHex[byte >> 4];
            link += kHex[byte & 0x0F];
        }
    }
    return link;
}

std::string DecodeLinkValue(std::string_view text) {
    const auto hexDigit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be present and valid. "%2F" becomes '/', while "%zz" or a "%4" at the
        // very end are copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            value += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            value += text[i];
        }
    }
    return value;
}

std::string CountedText(int count, std::string_view noun) {
    // Every count other than exactly 1 takes the "s", including 0 and negative counts: "2 users".
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

TransferRateTexts FormatTransferRate(uint64_t bytes, uint64_t millis) {
    // A zero duration would divide by zero, so the size is given in raw bytes and the rate as
    // zero.
    if (millis == 0) return {std::to_string(bytes) + " bytes", "0 B/sec"};
    const double size = static_cast<double>(bytes);
    // The rate is in bytes per second. For 5000000 bytes in 2000 ms, the size is 4.77 MB and the
    // rate 2500000 B/s, which is 2.38 MB/sec.
    const double rate = size / (static_cast<double>(millis) / 1000.0);
    const Unit sizeUnit = SizeUnit(size, false);
    const Unit rateUnit = SizeUnit(rate, true);
    return {TwoDecimals(size / sizeUnit.Divisor) + " " + sizeUnit.Name,
            TwoDecimals(rate / rateUnit.Divisor) + " " + rateUnit.Name};
}

std::string BuildGroupSelect(const std::vector<std::string>& groupNames, std::string_view selected) {
    std::string html = "<td width=\"82%\" height=\"25\"><select size=\"1\" name=\"UserGroup\">";
    const bool known = std::any_of(groupNames.begin(), groupNames.end(),
                                   [&](const std::string& name) { return SameText(name, selected); });
    // A blank or all-space selection adds no extra option, so the first listed group is then what
    // the browser preselects.
    if (!known && !Trim(selected).empty()) {
        html += "\r<option selected>" + HtmlEscape(selected) + "</option>";
    }
    for (const std::string& name : groupNames) {
        html += SameText(name, selected) ? "\r<option selected>" : "\r<option>";
        html += HtmlEscape(name) + "</option>";
    }
    html += "\r</select></td>";
    return html;
}

std::string BuildUserList(std::vector<std::string> storedLines, int profile, std::string_view key) {
    // The vector is taken by value, so sorting does not touch the caller's lines. The sort
    // compares the stored hex text, not the logins.
    std::sort(storedLines.begin(), storedLines.end());
    const std::string number = std::to_string(profile);
    std::string html = "<table border=\"0\" width=\"100%\">";
    for (const std::string& line : storedLines) {
        std::string plain;
        try {
            plain = Trim(DecryptFromHex(line, key));
        } catch (const std::exception&) {
            continue;  // one damaged line does not hide the other accounts
        }
        // Field 11 holds the profile list, field 1 the login and field 7 the text shown beside the
        // link.
        const std::string profiles = GetField(plain, 11, '|');
        if (!plain.empty() && !profiles.empty() && !ListContains(profiles, number, ',')) continue;
        const std::string name = GetField(plain, 1, '|');
        const std::string login = HtmlEscape(name);
        html += "<tr><td width=\"12%\"><a href=\"EditUser&" + LinkValue(name) + "\">[" + login + "]</a> </td>"
                "<td width=\"88%\">" + HtmlEscape(GetField(plain, 7, '|')) + "</td></tr>";
    }
    html += "</table>";
    return html;
}

std::string DecodeHistoryPath(std::string_view stored) {
    std::string path;
    path.reserve(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        // substr clamps at the end of the text, so fewer than three remaining characters never
        // match. Only the uppercase forms are decoded.
        const std::string_view escape = stored.substr(i, 3);
        if (escape == "%25") path += '%';
        else if (escape == "%3B") path += ';';
        else if (escape == "%7C") path += '|';
        else {
            path += stored[i];
            continue;
        }
        // With the loop's ++i this consumes all three characters, so "%253B" gives "%3B" and is
        // not decoded a second time.
        i += 2;
    }
    return path;
}

std::string FormatFileHistory(std::string_view history, std::string_view runningPrefix, std::string_view runningFile,
                              std::string_view lineBreak, bool html) {
    const auto shown = [html](std::string_view path) {
        const std::string name = NamePart(path);
        return html ? HtmlEscape(name) : name;
    };
    std::string value;
    const int count = CountFields(history, ';');
    for (int i = 1; i <= count; ++i) {
        const std::string entry = GetField(history, i, ';');
        // An empty entry, for example after a trailing ';', adds no line. Any flag other than "0"
        // counts as failed.
        if (entry.empty()) continue;
        value += GetField(entry, 1, '|') == "0" ? "[ Success ] " : "[ Failed  ] ";
        value += shown(DecodeHistoryPath(GetField(entry, 2, '|')));
        value += lineBreak;
    }
    if (!Trim(runningFile).empty()) {
        value += runningPrefix;
        // The running file is shown by its name part but is not passed through DecodeHistoryPath.
        value += shown(runningFile);
        value += lineBreak;
    }
    return value;
}

std::vector<std::pair<std::string, std::string>> StatisticsFormValues(const QDate& today) {
    const std::string year = std::to_string(today.year());
    // The month and day are not zero-padded, while startday is the fixed text "01".
    const std::string month = std::to_string(today.month());
    return {{"startmonth", month}, {"startday", "01"},  {"startyear", year}, {"endmonth", month},
            {"endday", std::to_string(today.day())}, {"endyear", year}, {"user", ""}, {"filename", ""}};
}

std::string SessionTextLine(std::string_view login, std::string_view name, std::string_view connectTime,
                            std::string_view sessionId) {
    // Each field is made single-line first, so the three '|' separators are the only ones in the
    // line.
    return OneLineField(login) + "|" + OneLineField(name) + "|" + OneLineField(connectTime) + "|" +
           OneLineField(sessionId);
}

}  // namespace parvex
