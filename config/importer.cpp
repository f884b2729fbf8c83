/*
 * Reads the older installation's user file line by line and appends each usable account to the
 * current user file. SplitFields and Field cut a line at the 0xB7 separator and fetch fields by
 * their 1-based number. Every text field passes through Windows1252ToUtf8, and the password goes
 * through UnscrambleOldPassword first. ParseOldUserLine turns one line into a TUserProfile plus a
 * refusal reason, and ImportOldUsers then decides for each line whether to append, skip or refuse
 * it, reporting each decision through the row callback. The set of existing logins is read once
 * per import and grows with each appended login.
 */
#include "config/importer.h"

#include "config/utilityfiles.h"
#include "datamodel/datafile.h"
#include "datamodel/helpers.h"

#include <QSet>

#include <algorithm>
#include <array>

namespace parvex {

namespace {

// SplitFields cuts a line only at this byte; no other character separates fields.
constexpr char kOldFieldSep = '\xB7';

// The three pairs: plain characters and what the older format stored for
// each, position by position.
struct TablePair {
    // Both strings of a pair have the same length, so position i of one corresponds to position i
    // of the other.
    std::string_view plain;
    std::string_view scrambled;
};
constexpr std::array<TablePair, 3> kTables{{
    {"0123456789", "7392046185"},
    {"abcdefghijklmnopqrstuvwxyz", "qwertyuiopasdfghjklzxcvbnm"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "MNBVCXZLKJHGFDSAPOIUYTREWQ"},
}};

// The tables are searched in order and the first that holds c decides; the three character sets do
// not overlap, so at most one matches. The direction only picks which string of the pair is
// searched and which is read.
char Translate(char c, bool unscramble) {
    for (const TablePair& pair : kTables) {
        const std::string_view from = unscramble ? pair.scrambled : pair.plain;
        const std::string_view to = unscramble ? pair.plain : pair.scrambled;
        const size_t at = from.find(c);
        if (at != std::string_view::npos) return to[at];
    }
    return c;
}

// The code points of 0x80..0x9F in Windows-1252 (0 where it has none).
constexpr std::array<char16_t, 32> kHighControls{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Because the char is compared as unsigned, bytes 0x80 and above never count as control characters
// here.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

// Tests for the same characters that Clean removes, for the login and password, which are refused
// rather than altered.
bool Unstorable(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c == '|' || IsControl(c); });
}

// Removes '|' and control characters, except the line breaks the field keeps.
std::string Clean(const std::string& text, bool keepLineBreaks = false) {
    std::string clean;
    for (char c : text) {
        if (c == '|') continue;
        // Tab counts as a control character too, so "a|b\tc" comes out as "abc".
        if (IsControl(c) && !(keepLineBreaks && (c == '\r' || c == '\n'))) continue;
        clean += c;
    }
    return clean;
}

// Numbers are 1-based. A field past the end of a short line yields "", which later becomes the
// default of that value (for example quota 0).
std::string Field(const std::vector<std::string>& fields, size_t number) {
    return number <= fields.size() ? Trim(fields[number - 1]) : std::string();
}

// Always returns at least one field: "" gives one empty field, and a trailing separator gives a
// trailing empty field.
std::vector<std::string> SplitFields(std::string_view line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(kOldFieldSep, start);
        // For the last piece npos is passed as the length, so it runs to the end of the line.
        fields.emplace_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return fields;
        start = end + 1;
    }
}

// Must run on the raw bytes before Windows1252ToUtf8, because the marker bytes would otherwise
// already be decoded into other characters.
std::string OldAddress(std::string raw) {
    std::replace(raw.begin(), raw.end(), '\xFB', '\r');
    std::replace(raw.begin(), raw.end(), '\xFC', '\n');
    std::replace(raw.begin(), raw.end(), '\xFD', '\xDE');
    return raw;
}

// Position is 1-based and false beyond the end; the callers pad the strings so every position they
// read exists.
bool At(const std::string& text, size_t position, char c) { return position <= text.size() && text[position - 1] == c; }

// Logins are lower-cased so that the import compares them ignoring case. A line that fails to
// parse adds nothing.
QSet<QString> ExistingLogins() {
    QSet<QString> logins;
    for (const std::string& line : ReadUserLines()) {
        try {
            TUserProfile account;
            account.ParseRecord(line);
            logins.insert(QString::fromStdString(LowerCase(account.UserName)));
        } catch (const std::exception&) {
            // A line that cannot be read names no login we could compare.
        }
    }
    return logins;
}

}  // namespace

std::string UnscrambleOldPassword(std::string_view scrambled) {
    std::string plain(scrambled);
    // Each character is translated independently, so the length is kept.
    for (char& c : plain) c = Translate(c, true);
    return plain;
}

std::string ScrambleOldPassword(std::string_view plain) {
    std::string scrambled(plain);
    for (char& c : scrambled) c = Translate(c, false);
    return scrambled;
}

// Bytes below 0x80 and from 0xA0 up equal their code points, so only 0x80..0x9F need the table,
// and its empty slots become U+FFFD. For example, 0xE9 becomes U+00E9, which toStdString writes as
// the two UTF-8 bytes C3 A9.
std::string Windows1252ToUtf8(std::string_view text) {
    QString decoded;
    decoded.reserve(qsizetype(text.size()));
    for (unsigned char c : text) {
        if (c >= 0x80 && c < 0xA0) {
            const char16_t mapped = kHighControls[c - 0x80];
            decoded += QChar(mapped ? mapped : char16_t(0xFFFD));
        } else {
            decoded += QChar(char16_t(c));
        }
    }
    return decoded.toStdString();
}

std::optional<OldUserLine> ParseOldUserLine(std::string_view line) {
    const std::vector<std::string> fields = SplitFields(line);
    const std::string login = Windows1252ToUtf8(Field(fields, 1));
    // A line without a login yields nothing, and the caller drops it without a row.
    if (login.empty()) return std::nullopt;

    OldUserLine result;
    TUserProfile& account = result.account;
    // Unscrambling runs on the raw bytes before decoding, since the tables hold only ASCII digits
    // and letters.
    const std::string password = Windows1252ToUtf8(UnscrambleOldPassword(Field(fields, 2)));
    // Only the first problem is recorded, and the login is checked before the password.
    if (Unstorable(login)) result.refusal = "the login holds '|' or a control character";
    else if (Unstorable(password)) result.refusal = "the password holds '|' or a control character";
    account.UserName = login;
    // A refused account gets no password; ImportOldUsers never stores it.
    if (result.refusal.empty()) account.SetPassword(password);
    account.FullName = Clean(Windows1252ToUtf8(Field(fields, 4)));
    account.Phone = Clean(Windows1252ToUtf8(Field(fields, 5)));
    account.Address = Clean(Windows1252ToUtf8(OldAddress(Field(fields, 6))), true);
    account.HomeDir = Clean(Windows1252ToUtf8(Field(fields, 7)));

    std::string rights = Field(fields, 8);
    // Padding keeps every position read below in range; for example, "r" is padded to 12
    // characters and position 7 is then a blank, so there is no download right.
    if (rights.size() < 12) rights.resize(12, ' ');
    account.CanMkd = At(rights, 2, 'w');
    account.CanRead = At(rights, 7, 'r');
    account.CanWrite = At(rights, 8, 'w');
    account.CanDele = At(rights, 11, 'd');
    account.CanRmd = At(rights, 11, 'd');

    std::string flags = Field(fields, 9);
    // Eleven zeros are appended rather than padding to 11, so "01" becomes 13 characters with
    // zeros at positions 3 to 11.
    if (flags.size() < 11) flags += "00000000000";
    account.CanCopy = At(flags, 2, '1');
    account.CanZip = At(flags, 3, '1');
    account.CanUnzip = At(flags, 4, '1');
    account.CanExec = At(flags, 10, '1');
    account.CanChangePass = At(flags, 11, '1');

    account.Quota = int32_t(TextToInt(Field(fields, 11), 0));
    return result;
}

int ImportOldUsers(const QString& folder, const std::function<void(const ImportRow& row)>& addRow) {
    const QString file = FindFileIgnoringCase(folder, "Users.dat");
    // An empty file name skips reading; a file that cannot be read also yields no content and ends
    // in the same exception.
    const std::optional<std::string> content = file.isEmpty() ? std::nullopt : ReadDataFile(file.toStdString());
    if (!content) throw Exception("The User database is not found on the provided location.");

    // Read once before the loop and then extended at each append, so a login repeated later in the
    // old file, in any case, is skipped.
    QSet<QString> existing = ExistingLogins();
    int imported = 0;
    for (const std::string& line : SplitDataLines(*content)) {
        std::optional<OldUserLine> parsed = ParseOldUserLine(line);
        if (!parsed) continue;
        const TUserProfile& account = parsed->account;
        const QString login = QString::fromStdString(account.UserName);
        const QString key = QString::fromStdString(LowerCase(account.UserName));
        // The row starts as imported, and the branches below overwrite its status.
        ImportRow row{login, QString::fromStdString(account.FullName), kImported};
        if (!parsed->refusal.empty()) {
            row.status = kRefused;
        } else if (existing.contains(key)) {
            row.status = kSkipped;
        } else {
            try {
                // A failed append stops the whole import. Accounts appended before it stay, and
                // the message counts them: with imported 1 it reads "1 account was imported
                // before."
                AppendUserRecord(account);
            } catch (const std::exception& e) {
                throw Exception("Importing stopped at \"" + account.UserName + "\": " + e.what() + "\n" +
                                std::to_string(imported) + (imported == 1 ? " account was" : " accounts were") +
                                " imported before.");
            }
            existing.insert(key);
            ++imported;
        }
        // Refused and skipped rows are reported as well; the callback may be empty.
        if (addRow) addRow(row);
    }
    return imported;
}

}  // namespace parvex
