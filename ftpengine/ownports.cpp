/*
 * Keeps a process-wide table, guarded by one mutex, from an owner pointer to the IPv4 address and
 * port its listening socket is bound to. NoteOwnListener asks the kernel where the socket is bound
 * and stores or erases the owner's entry. ForgetOwnListener drops the entry, and ListensAt checks
 * a dotted IPv4 address and a port against every entry.
 */
#include "ftpengine/ownports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace parvex {

namespace {

struct Listener {
    // Kept in network order, as inet_pton gives it, so ListensAt compares without a byte swap;
    // INADDR_ANY marks a listener on every address.
    in_addr_t address = INADDR_ANY;  // network order
    uint16_t port = 0;
};

struct Listeners {
    std::mutex guard;
    std::unordered_map<const void*, Listener> byOwner;
};

// A function-local static, built on first use and shared by every thread; touch it only with guard
// held.
Listeners& Own() {
    static Listeners listeners;
    return listeners;
}

// Where the socket listens, as an IPv4 address; false for an IPv6 socket
// bound to one address of its own (no IPv4 client reaches it).
bool ListenerOf(int fd, Listener& listener) {
    sockaddr_storage local {};
    socklen_t length = sizeof local;
    // A failing getsockname counts as not noted, so NoteOwnListener erases the owner's earlier
    // entry.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
    if (local.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(local);
        listener.address = in.sin_addr.s_addr;
        listener.port = ntohs(in.sin_port);
        return true;
    }
    if (local.ss_family != AF_INET6) return false;
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(local);
    listener.port = ntohs(in6.sin6_port);
    // The IPv6 wildcard is stored as INADDR_ANY, so it matches any asked IPv4 address.
    if (IN6_IS_ADDR_UNSPECIFIED(&in6.sin6_addr)) {
        listener.address = INADDR_ANY;
        return true;
    }
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
        std::memcpy(&listener.address, &in6.sin6_addr.s6_addr[12], sizeof listener.address);
        return true;
    }
    return false;
}

}  // namespace

void NoteOwnListener(const void* owner, int fd) {
    Listener listener;
    // The socket is asked before the lock is taken, so the system call never runs with the mutex
    // held.
    const bool noted = ListenerOf(fd, listener);
    Listeners& own = Own();
    const std::lock_guard<std::mutex> lock(own.guard);
    if (noted)
        own.byOwner[owner] = listener;
    else
        own.byOwner.erase(owner);
}

void ForgetOwnListener(const void* owner) {
    Listeners& own = Own();
    const std::lock_guard<std::mutex> lock(own.guard);
    own.byOwner.erase(owner);
}

bool ListensAt(const std::string& address, uint16_t port) {
    in_addr asked {};
    // Anything that is not dotted IPv4 text, IPv6 text included, gives false.
    if (::inet_pton(AF_INET, address.c_str(), &asked) != 1) return false;
    Listeners& own = Own();
    const std::lock_guard<std::mutex> lock(own.guard);
    for (const auto& [owner, listener] : own.byOwner)
        if (listener.port == port && (listener.address == INADDR_ANY || listener.address == asked.s_addr))
            return true;
    return false;
}

}  // namespace parvex
