// The ports this server listens on: its FTP and passive data listeners, its
// administration pages and its message channel. A data connection is never
// opened to one of them, or a client could make the server send a file it
// uploaded to its own message channel ("terminate") or administration pages.
#pragma once

#include <cstdint>
#include <string>

namespace parvex {

// Notes the listening socket Fd (IPv4, or IPv6 listening on every address)
// under Owner until ForgetOwnListener(Owner); a socket noted again replaces
// what was noted for its owner.
void NoteOwnListener(const void* owner, int fd);
void ForgetOwnListener(const void* owner);

// Whether this process listens on Port at the IPv4 address Address (a
// listener on every address listens at each).
bool ListensAt(const std::string& address, uint16_t port);

}  // namespace parvex
