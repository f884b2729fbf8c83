/*
 * Implements the form checks using only string parsing. Dotted addresses are split and each part
 * is tested as a decimal octet. Range ends are compared as 32-bit values. Folders are normalised
 * with the datamodel string helpers before they are tested. Each check returns nullopt, or a
 * message that quotes the text exactly as typed.
 */
#include "config/validation.h"

#include "datamodel/helpers.h"
#include "datamodel/ini.h"

#include <QStringList>

namespace parvex {

namespace {

std::optional<int> Octet(const QString& part) {
    // Only one to three ASCII digits pass, so signs, spaces and "1e2" fail before toInt is called.
    // "256" passes the length test but fails the value test, and "007" counts as 7.
    if (part.isEmpty() || part.size() > 3) return std::nullopt;
    for (QChar c : part)
        if (c < '0' || c > '9') return std::nullopt;
    const int value = part.toInt();
    if (value > 255) return std::nullopt;
    return value;
}

bool IsDottedAddress(const QString& text) {
    // Both the whole text and each part are trimmed, so "10 . 0.0.1" passes.
    const QStringList parts = text.trimmed().split('.');
    if (parts.size() != 4) return false;
    for (const QString& part : parts)
        if (!Octet(part.trimmed())) return false;
    return true;
}

quint32 AddressValue(const QString& text) {
    quint32 value = 0;
    for (const QString& part : text.trimmed().split('.')) value = (value << 8) | quint32(part.trimmed().toInt());
    return value;
}

}  // namespace

ValueError CheckPort(const QString& text) {
    bool number = false;
    const qlonglong port = text.trimmed().toLongLong(&number);
    if (!number || port < 1 || port > 65535) return "\"" + text + "\" is not a port number (1 to 65535).";
    return std::nullopt;
}

bool IsPrivilegedPort(int port) { return port >= 1 && port < 1024; }

ValueError CheckAddress(const QString& text) {
    if (IsDottedAddress(text)) return std::nullopt;
    return "\"" + text + "\" is not an IPv4 address (four numbers 0 to 255 separated by dots).";
}

ValueError CheckAddressFilter(const QString& entry) {
    const QString text = entry.trimmed();
    const QString wrong = "\"" + entry +
                          "\" is no address filter entry: write an address (10.0.0.5), a range "
                          "(10.0.0.1-10.0.0.20) or a pattern with '*' (192.168.*.*).";
    // Any '*' selects the pattern form. Fewer than four parts are allowed, so "192.168.*" and "*"
    // alone pass, while "1.2.3.4.*" is refused.
    if (text.contains('*')) {
        const QStringList parts = text.split('.');
        if (parts.size() > 4) return wrong;
        for (const QString& part : parts)
            if (part.trimmed() != "*" && !Octet(part.trimmed())) return wrong;
        return std::nullopt;
    }
    const QStringList ends = text.split('-');
    if (ends.size() > 2) return wrong;
    for (const QString& end : ends)
        if (!IsDottedAddress(end)) return wrong;
    if (ends.size() == 2 && AddressValue(ends[0]) > AddressValue(ends[1]))
        return "\"" + entry + "\": the range's first address is above its last.";
    return std::nullopt;
}

ValueError CheckFolder(const QString& text, bool allowBaseTemplate) {
    // The text is trimmed, unquoted, trimmed again and then has its backslashes turned into
    // slashes. So "\"\\srv\\ftp\"" becomes "/srv/ftp" and passes.
    const std::string path = BackslashesToSlashes(Trim(Dequote(Trim(text.toStdString()))));
    // The template prefix is compared ignoring case, and whatever follows it is not checked. This
    // test comes before the empty check, so it is never reached for a blank path.
    if (allowBaseTemplate && LowerCase(path).rfind("%%basedir%%", 0) == 0) return std::nullopt;
    if (path.empty()) return QString("A folder must be given.");
    if (IsDriveSpec(path)) return "\"" + text + "\" names a drive, which this system does not have.";
    if (path.front() != '/') return "\"" + text + "\" is not an absolute folder path (it must begin with /).";
    return std::nullopt;
}

ValueError CheckCount(const QString& text) {
    bool number = false;
    const qlonglong value = text.trimmed().toLongLong(&number);
    // The upper bound is the largest signed 32-bit value; "-1" and "1.5" are refused.
    if (!number || value < 0 || value > 2147483647) return "\"" + text + "\" is not a whole number of 0 or more.";
    return std::nullopt;
}

ValueError CheckStorable(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // The limit is counted in UTF-8 bytes, so each non-ASCII character uses two to four bytes of
    // it.
    if (size_t(bytes.size()) > kIniValueLimit)
        return "The text is too long to be stored (at most " + QString::number(kIniValueLimit) + " bytes).";
    if (bytes.contains('\0')) return QString("The text holds a NUL character.");
    return std::nullopt;
}

}  // namespace parvex
