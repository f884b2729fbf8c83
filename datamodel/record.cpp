// Record field checks and typed field readers.
#include "datamodel/record.h"

#include "datamodel/helpers.h"

#include <limits>
#include <optional>

namespace parvex {

namespace {

constexpr const char* kDateTimeFormat = "yyyy-MM-dd hh:mm:ss";
constexpr const char* kDateFormat = "yyyy-MM-dd";

std::string_view ForbiddenCharacters(FieldKind kind) {
    switch (kind) {
    case FieldKind::Plain: return "|\r\n\xFA";
    case FieldKind::MultiLine: return "|\xFA";
    case FieldKind::Text: return "\xFA";
    case FieldKind::SubField: return "|\r\n\xFA?*";
    case FieldKind::Stored: return "|\r\n";
    }
    return {};
}

std::string Describe(char c) {
    switch (c) {
    case '\r': return "a carriage return";
    case '\n': return "a line feed";
    case '\xFA': return "the byte 0xFA";
    default: return std::string("\"") + c + "\"";
    }
}

}  // namespace

void CheckFieldValue(std::string_view fieldName, std::string_view value, FieldKind kind) {
    const size_t bad = value.find_first_of(ForbiddenCharacters(kind));
    if (bad != std::string_view::npos)
        throw Exception(std::string(fieldName) + " may not contain " + Describe(value[bad]));
}

std::string JoinFields(std::span<const std::string> fields, char separator) {
    std::string joined;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) joined += separator;
        joined += fields[i];
    }
    return joined;
}

int32_t FieldToInt32(std::string_view text, int32_t defaultValue) {
    const int64_t value = TextToInt(text, int64_t(std::numeric_limits<int32_t>::max()) + 1);
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return defaultValue;
    return int32_t(value);
}

namespace {

// "yyyy-MM-dd hh:mm:ss" or "yyyy-MM-dd" (midnight) read digit by digit:
// QDateTime::fromString builds a parser for every call, which costs about ten
// times as much, and logs are read a line at a time and accounts at every
// login. Nothing when the text is not exactly of that shape, names no valid
// moment or names one that local time shifts (a gap of a clock change): the
// full parser decides then.
std::optional<QDateTime> ReadExactDigits(std::string_view text) {
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    static constexpr size_t kDateLength = 10;
    if (text.size() != kShape.size() && text.size() != kDateLength) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
    }
    const auto number = [text](size_t at, size_t digits) {
        int value = 0;
        for (size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time = text.size() == kDateLength ? QTime(0, 0)
                                                  : QTime(number(11, 2), number(14, 2), number(17, 2));
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    const QDateTime value(date, time);
    if (!value.isValid() || value.date() != date || value.time() != time) return std::nullopt;
    return value;
}

// The full text, with blanks and a line end around it (as log lines have).
std::optional<QDateTime> ReadDateTimeDigits(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    if (text.size() != 19) return std::nullopt;
    return ReadExactDigits(text);
}

}  // namespace

QDateTime ZeroDateTime() { return QDateTime(QDate(1899, 12, 30), QTime(0, 0)); }

std::string DateTimeToField(const QDateTime& value) {
    if (!value.isValid()) return DateTimeToField(ZeroDateTime());
    const char* format = value.time() == QTime(0, 0) ? kDateFormat : kDateTimeFormat;
    return value.toString(QString::fromLatin1(format)).toStdString();
}

QDateTime FieldToDateTime(std::string_view text) {
    if (const std::optional<QDateTime> value = ReadExactDigits(text)) return *value;
    const QString field = QString::fromUtf8(text.data(), qsizetype(text.size()));
    for (const char* format : {kDateTimeFormat, kDateFormat}) {
        const QDateTime value = QDateTime::fromString(field, QString::fromLatin1(format));
        if (value.isValid()) return value;
    }
    return ZeroDateTime();
}

// Written digit by digit: every log line, transcript line and session list
// carries this text, and QDateTime::toString interprets its format string
// anew on every call. Years without four digits take the general formatter.
std::string DateTimeText(const QDateTime& value) {
    if (!value.isValid()) return {};
    const QDate date = value.date();
    const QTime time = value.time();
    if (date.year() < 1 || date.year() > 9999)
        return value.toString(QString::fromLatin1(kDateTimeFormat)).toStdString();
    std::string text = "0000-00-00 00:00:00";
    const auto put = [&text](size_t end, int number) {
        for (size_t i = end; number > 0; --i, number /= 10) text[i] = char('0' + number % 10);
    };
    put(3, date.year());
    put(6, date.month());
    put(9, date.day());
    put(12, time.hour());
    put(15, time.minute());
    put(18, time.second());
    return text;
}

std::string DateText(const QDate& value) { return value.toString(QString::fromLatin1(kDateFormat)).toStdString(); }

QDateTime ParseDateTimeText(std::string_view text) {
    if (const std::optional<QDateTime> value = ReadDateTimeDigits(text)) return *value;
    const QString field = QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed();
    for (const char* format : {kDateTimeFormat, kDateFormat}) {
        const QDateTime value = QDateTime::fromString(field, QString::fromLatin1(format));
        if (value.isValid()) return value;
    }
    return {};
}

double DayNumber(const QDateTime& value) {
    const QDateTime local = value.toLocalTime();
    const qint64 days = QDate(1899, 12, 30).daysTo(local.date());
    return double(days) + double(local.time().msecsSinceStartOfDay()) / 86400000.0;
}

}  // namespace parvex
