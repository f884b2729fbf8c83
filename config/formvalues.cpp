/*
 * Looks up control values kept by name, turns any other refusal into a FieldRefusal naming a
 * control, and converts memo text to and from one line. An unset name reads as empty text,
 * unchecked or index -1.
 */
#include "config/formvalues.h"

namespace parvex {

QString FormValues::Text(const QString& name) const {
    const auto found = texts_.find(name);
    return found == texts_.end() ? QString() : found->second;
}

bool FormValues::Checked(const QString& name) const {
    const auto found = checks_.find(name);
    return found != checks_.end() && found->second;
}

int FormValues::Index(const QString& name) const {
    const auto found = indexes_.find(name);
    return found == indexes_.end() ? -1 : found->second;
}

void FormValues::Clear() {
    texts_.clear();
    checks_.clear();
    indexes_.clear();
}

int32_t FormValues::Number(const QString& name, int32_t fallback) const {
    bool number = false;
    // Surrounding spaces are trimmed first, so " 21 " gives 21, while "21a" or "" gives the
    // fallback.
    const int value = Text(name).trimmed().toInt(&number);
    return number ? value : fallback;
}

void CheckField(const QString& control, const std::function<void()>& check) {
    try {
        check();
    } catch (const FieldRefusal&) {
        throw;
    } catch (const std::exception& e) {
        throw FieldRefusal(e.what(), control);
    }
}

std::string JoinedLines(const QString& lines, char separator) {
    QString text = lines;
    // CRLF becomes a single '\n' first, so it yields one separator: "a\r\nb" with '|' becomes
    // "a|b".
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    text.replace('\n', QChar(separator));
    return text.toStdString();
}

QString SplitLines(const std::string& joined, char separator) {
    return QString::fromStdString(joined).replace(QChar(separator), '\n');
}

}  // namespace parvex
