/*
 * Keeps administrator sessions in a map keyed by the SHA-256 digest of each token, so the token
 * itself is returned once by Start and never stored. Every query first drops sessions idle longer
 * than IdleMs, so Start, Touch, Address and Count see only live ones. Start erases other
 * addresses' sessions before adding its own, which lets Address answer from the first entry.
 */
#include "server/admin/adminsessions.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>

namespace parvex {

namespace {

// Eight 32-bit words from the system generator; hex-encoded they make the 64 digits the header
// promises.
constexpr int kTokenWords = 8;  // 256 bits

std::string NewToken() {
    quint32 words[kTokenWords];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex().toStdString();
}

}  // namespace

std::string AdminSessions::Digest(std::string_view token) {
    return QCryptographicHash::hash(QByteArray(token.data(), static_cast<qsizetype>(token.size())),
                                    QCryptographicHash::Sha256)
        .toStdString();
}

std::string AdminSessions::Start(const std::string& address, int64_t nowMs) {
    DropIdle(nowMs);
    std::erase_if(sessions_, [&](const auto& item) { return item.second.Address != address; });
    // With MaxSessions 16 and 16 sessions of this address left, the one with the smallest LastMs
    // goes, leaving room for the new one.
    while (sessions_.size() >= settings_.MaxSessions) {
        const auto idlest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
            return a.second.LastMs < b.second.LastMs;
        });
        sessions_.erase(idlest);
    }
    const std::string token = NewToken();
    sessions_[Digest(token)] = Session{address, nowMs};
    return token;
}

bool AdminSessions::Touch(std::string_view token, const std::string& address, int64_t nowMs) {
    if (token.empty()) return false;
    DropIdle(nowMs);
    const auto found = sessions_.find(Digest(token));
    if (found == sessions_.end() || found->second.Address != address) return false;
    found->second.LastMs = nowMs;
    return true;
}

void AdminSessions::End(std::string_view token) {
    if (!token.empty()) sessions_.erase(Digest(token));
}

std::string AdminSessions::Address(int64_t nowMs) {
    DropIdle(nowMs);
    // After Start all live sessions share one address, so the first entry answers for all.
    return sessions_.empty() ? std::string() : sessions_.begin()->second.Address;
}

std::size_t AdminSessions::Count(int64_t nowMs) {
    DropIdle(nowMs);
    return sessions_.size();
}

void AdminSessions::DropIdle(int64_t nowMs) {
    // Strictly greater: with IdleMs 600000, a session with LastMs 0 still lives at 600000 and is
    // dropped at 600001.
    std::erase_if(sessions_, [&](const auto& item) { return nowMs - item.second.LastMs > settings_.IdleMs; });
}

}  // namespace parvex
