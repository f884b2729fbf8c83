// A client's end of a control connection to 127.0.0.1 on a plain socket,
// connected by the system even before the server accepts it: a test sends
// exactly the bytes it wants (bursts of lines in one write) and reads what
// has arrived without blocking, while its own event loop serves the server.
#pragma once

#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace parvex::test {

class RawClient {
public:
    explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return connected_; }
    // True when the whole text was handed to the system.
    bool Send(const std::string& text) {
        return connected_ && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Sends what the system takes of the text now, without waiting; the
    // bytes taken.
    std::size_t SendSome(const std::string& text) {
        const ssize_t n = connected_ ? ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) : -1;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // Sends the end of the client's data; replies can still arrive.
    void EndSending() { ::shutdown(fd_, SHUT_WR); }
    // Closes the connection: with Reset, abortively (the peer gets a reset
    // instead of the end of the data).
    void Close(bool reset) {
        if (reset) {
            const linger abortive {1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        }
        ::close(fd_);
        fd_ = -1;
        connected_ = false;
    }
    // Whether what arrived so far contains the text.
    bool Received(const std::string& text) {
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            got_.append(buf, static_cast<std::size_t>(n));
        return got_.find(text) != std::string::npos;
    }
    // What arrived up to the last Received.
    const std::string& Got() const { return got_; }

private:
    int fd_;
    bool connected_ = false;
    std::string got_;
};

}  // namespace parvex::test
