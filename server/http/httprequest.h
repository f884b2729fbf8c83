// HTTP requests of the remote administration: what one request holds and the
// parser that builds it from received bytes. Pure logic, no sockets.
//
// The administration pages rely on the request target exactly as the browser
// sent it: only "%20" is decoded (to a blank), nothing else, and ".." segments
// are kept for the file rule to judge. Every request is answered and then the
// connection is closed, so a connection carries one request; bytes after the
// announced body are read and dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parvex {

// The limits of one request and one connection.
struct HttpLimits {
    std::size_t MaxHead = 16 * 1024;  // request line and headers, blank line included
    std::size_t MaxBody = 64 * 1024;  // announced body length
    int IdleMs = 30000;               // without a byte received, until the answer is sent
    int HeadMs = 30000;               // from the connect to the end of the request head, bytes or not
    int LingerMs = 2000;              // reading and dropping after the answer, before closing
    int MaxConnections = 64;          // open at once; a new one beyond may take the place of a slow one (httpserver.h)
    int MaxPerPeer = 8;               // open at once from one address; more are closed at once
};

struct HttpRequest {
    std::string Method;   // as sent, e.g. "GET"
    std::string Target;   // the request target exactly as sent
    std::string Path;     // Target with every "%20" turned into a blank, nothing else decoded
    std::string Version;  // as sent, e.g. "HTTP/1.0"
    std::vector<std::pair<std::string, std::string>> Headers;  // in order, values trimmed
    std::string Body;     // exactly the announced Content-Length bytes

    // Where the request came from and where it arrived (filled by the
    // connection, not the parser).
    std::string PeerAddress;
    std::string LocalAddress;
    uint16_t LocalPort = 0;

    // The value of the first header of that name (ignoring case), "" when
    // the request has none.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

// Every "%20" of the text turned into a blank; no other escape is decoded.
std::string DecodeSpaces(std::string_view text);

// Builds one request from the bytes of a connection as they arrive.
class HttpRequestParser {
public:
    enum class State {
        Head,      // reading the request line and headers
        Body,      // reading the announced body
        Complete,  // Request() is valid; further bytes are dropped
        Failed,    // the request is refused with ErrorStatus()
    };

    explicit HttpRequestParser(HttpLimits limits = {}) : limits_(limits) {}

    // Takes received bytes and returns the state after them.
    State Feed(std::string_view bytes);

    State state() const { return state_; }
    // True once any byte has arrived.
    bool Started() const { return started_; }
    const HttpRequest& Request() const { return request_; }
    HttpRequest& Request() { return request_; }

    // The answer a refused request gets: 400, 413, 414, 431, 501 or 505, and
    // its reason phrase.
    int ErrorStatus() const { return errorStatus_; }
    const std::string& ErrorReason() const { return errorReason_; }

    // Bytes received after the announced body (or after a refusal).
    uint64_t DroppedBytes() const { return dropped_; }

    // The version an answer to this request carries: the request's own when
    // its request line was read, else "HTTP/1.1".
    std::string AnswerVersion() const;

private:
    State Fail(int status, std::string reason);
    State FailOverLimit(std::size_t requestLine);
    State ParseHead(std::string_view head);
    bool ParseRequestLine(std::string_view line);
    State TakeBody(std::string_view bytes);

    HttpLimits limits_;
    State state_ = State::Head;
    std::string buffer_;          // the head read so far
    std::size_t requestStart_ = 0;  // where the request line starts, after empty lines
    std::size_t scanned_ = 0;       // bytes of buffer_ already searched for the blank line
    std::size_t bodyLength_ = 0;  // announced
    HttpRequest request_;
    int errorStatus_ = 0;
    std::string errorReason_;
    uint64_t dropped_ = 0;
    bool started_ = false;
};

}  // namespace parvex
