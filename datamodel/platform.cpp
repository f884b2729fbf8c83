// Addresses, the machine, deferred waits and error reporting.
#include "datamodel/helpers.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>

namespace parvex {

namespace {

// Dotted IPv4 text as a number; nothing for any other text.
std::optional<uint32_t> ParseIPv4(std::string_view text) {
    const std::string trimmed = Trim(text);
    if (CountFields(trimmed, '.') != 4) return std::nullopt;
    uint32_t value = 0;
    for (int i = 1; i <= 4; ++i) {
        const std::string part = GetField(trimmed, i, '.');
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        const int octet = std::stoi(part);
        if (octet > 255) return std::nullopt;
        value = (value << 8) | uint32_t(octet);
    }
    return value;
}

std::mutex reporterMutex;
ErrorReporter& CurrentReporter() {
    static ErrorReporter reporter;
    return reporter;
}

}  // namespace

bool IPInRange(std::string_view low, std::string_view high, std::string_view address) {
    const std::string lowText = Trim(low);
    std::string highText = Trim(high);
    if (lowText.empty() && highText.empty()) return true;
    if (highText.empty()) highText = lowText;
    const auto lo = ParseIPv4(lowText), hi = ParseIPv4(highText), addr = ParseIPv4(address);
    return lo && hi && addr && *lo <= *addr && *addr <= *hi;
}

bool IPMatchesWildcard(std::string_view pattern, std::string_view address) {
    const int parts = CountFields(pattern, '.');
    for (int i = 1; i <= parts; ++i) {
        const std::string part = GetField(pattern, i, '.');
        if (part != "*" && part != GetField(address, i, '.')) return false;
    }
    return true;
}

bool IPMatches(std::string_view entry, std::string_view address) {
    if (entry.find('*') == std::string_view::npos)
        return IPInRange(GetField(entry, 1, '-'), GetField(entry, 2, '-'), address);
    return IPMatchesWildcard(entry, address);
}

std::string ExpandHomeTemplate(std::string_view homeTemplate, std::string_view baseFolder,
                               std::string_view loginName) {
    const std::string withBase = ReplaceAll(homeTemplate, "%%basedir%%", baseFolder);
    // The user marker is looked for in a lowercased copy, so any spelling of its case counts.
    if (LowerCase(withBase).find("%%user%%") == std::string::npos) return withBase;
    const bool unsafe =
        loginName.find_first_of("/\\") != std::string_view::npos ||
        loginName.find("..") != std::string_view::npos ||
        std::any_of(loginName.begin(), loginName.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
    // A name with a separator, "..", or a control character is refused before substitution, so
    // "../x" cannot put a parent step into the home path.
    if (unsafe) throw Exception("Invalid user name for a home folder");
    return ReplaceAll(withBase, "%%User%%", loginName);
}

int GetOSKind() { return 5; }

std::vector<std::string> LocalIPList() {
    const char* configured = std::getenv("PARVEX_LOCAL_IP");
    // A non-empty PARVEX_LOCAL_IP replaces interface discovery and is returned trimmed as the only
    // entry.
    if (configured && *configured) return {Trim(configured)};

    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (ifaddrs* item = list; item; item = item->ifa_next) {
        // Only IPv4 addresses of non-loopback interfaces are listed, each once even when several
        // interfaces share it; if getifaddrs fails, the list is empty.
        if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET) continue;
        if (item->ifa_flags & IFF_LOOPBACK) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) {
            if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
                addresses.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    return addresses;
}

void WaitSeconds(int seconds, std::function<void()> then) {
    // Nothing runs during application shutdown or for an empty callback; a delay under one second
    // runs it at once on the caller's stack, otherwise a single-shot timer on the caller's thread
    // runs it and checks shutdown again.
    if (QCoreApplication::closingDown() || !then) return;
    if (seconds < 1) {
        then();
        return;
    }
    QTimer::singleShot(seconds * 1000, [then = std::move(then)] {
        if (!QCoreApplication::closingDown()) then();
    });
}

void SetErrorReporter(ErrorReporter reporter) {
    std::lock_guard lock(reporterMutex);
    // Setting an empty function brings back the stderr fallback.
    CurrentReporter() = std::move(reporter);
}

void ReportError(const std::string& message) {
    ErrorReporter reporter;
    {
        std::lock_guard lock(reporterMutex);
        // The reporter is copied under the lock and called outside it, so a reporter may itself
        // call SetErrorReporter or ReportError without a deadlock.
        reporter = CurrentReporter();
    }
    if (reporter)
        reporter(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

}  // namespace parvex
