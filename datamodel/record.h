// Typed reading and safe writing of record fields, shared by the writers of
// every data file (users, groups, events, plug-ins).
//
// A record is one line of fields joined by '|', nested lists joined by '?'
// with '*' between their fields, line breaks inside a field stored as the
// byte 0xFA (helpers.h). A value that holds one of those characters where
// the format cannot carry it would shift the fields of its line, so the
// writer refuses it instead.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace parvex {

enum class FieldKind {
    Plain,      // one line of text: no '|', CR, LF or 0xFA
    MultiLine,  // CR separates lines and is stored as 0xFA, LF is dropped: no '|' or 0xFA
    Text,       // CR and '|' separate lines and are stored as 0xFA, LF is dropped: no 0xFA
    SubField,   // a field of a nested list entry: also no '?' or '*'
    Stored,     // lines already joined by 0xFA in memory: no '|', CR or LF
};

// Throws Exception naming the field when the value holds a character that
// its kind cannot store.
void CheckFieldValue(std::string_view fieldName, std::string_view value, FieldKind kind);

// The fields joined by the separator.
std::string JoinFields(std::span<const std::string> fields, char separator);

// The field as a signed 32-bit number, or the default when it is not one.
int32_t FieldToInt32(std::string_view text, int32_t defaultValue);

// Date-time fields are stored as "yyyy-MM-dd hh:mm:ss" in local time, without
// the time when it is exactly midnight. A text that does not read so gives
// ZeroDateTime(), 30 December 1899 at midnight.
QDateTime ZeroDateTime();
std::string DateTimeToField(const QDateTime& value);
QDateTime FieldToDateTime(std::string_view text);

// The system's date-time text, written wherever logs, pages and session lists
// show a moment: "yyyy-MM-dd hh:mm:ss" in local time, always with the time.
// ParseDateTimeText reads it back (a bare date counts as midnight); a text
// that does not read so gives an invalid QDateTime.
std::string DateTimeText(const QDateTime& value);
std::string DateText(const QDate& value);
QDateTime ParseDateTimeText(std::string_view text);

// Days since 30 December 1899 in local time, the time of day as the fraction
// (the day numbers of session ids and log keys).
double DayNumber(const QDateTime& value);

}  // namespace parvex
