/*
 * Parses one HTTP request as its bytes arrive. Feed appends bytes to a head buffer until an empty
 * line follows the request line. ParseHead then checks the request line and each header and fixes
 * the body length, and TakeBody copies exactly that many bytes. The state moves from Head to Body
 * to Complete, or to Failed through Fail, which records the status and reason and frees the
 * buffer. Once Complete or Failed, further bytes are only counted as dropped.
 */
#include "server/http/httprequest.h"

#include "datamodel/helpers.h"

#include <algorithm>

namespace parvex {

namespace {

// The characters of a method or header name (RFC 9110 "tchar").
bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

bool IsControl(char c) {
    // The cast to unsigned keeps bytes above 0x7F, such as UTF-8 in a target or value, from
    // reading as negative and so as controls.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/" digit "." digit.
bool IsVersionShape(std::string_view version) {
    // The text must be exactly eight bytes, so "HTTP/1.1" and "HTTP/2.0" pass but "HTTP/10.0" or
    // "HTTP/1" fail; ParseHead relies on index 5 holding the major digit.
    return version.size() == 8 && version.substr(0, 5) == "HTTP/" && IsDigit(version[5]) && version[6] == '.' &&
           IsDigit(version[7]);
}

}  // namespace

// The search runs in arrival order, so with duplicate headers the first one wins.
std::string HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : Headers) {
        if (SameText(key, name)) return value;
    }
    return {};
}

// This tells an absent header apart from one with an empty value, which Header cannot do.
bool HttpRequest::HasHeader(std::string_view name) const {
    return std::any_of(Headers.begin(), Headers.end(), [&](const auto& header) { return SameText(header.first, name); });
}

std::string DecodeSpaces(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // substr clamps at the end, so a trailing "%2" stays as it is; after a match, i skips the
        // two digits, so "%2020" becomes " 20".
        if (text.substr(i, 3) == "%20") {
            result += ' ';
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

std::string HttpRequestParser::AnswerVersion() const {
    // Version is set only once the request line parsed and is cleared for a 505, so a request
    // refused before that point is answered in HTTP/1.1.
    return request_.Version.empty() ? std::string("HTTP/1.1") : request_.Version;
}

HttpRequestParser::State HttpRequestParser::Fail(int status, std::string reason) {
    state_ = State::Failed;
    errorStatus_ = status;
    errorReason_ = std::move(reason);
    buffer_.clear();
    // This releases the capacity as well as the contents of a buffer that may have grown to
    // MaxHead.
    buffer_.shrink_to_fit();
    return state_;
}

HttpRequestParser::State HttpRequestParser::Feed(std::string_view bytes) {
    // Any non-empty chunk sets Started, even one that arrives after Complete or Failed.
    if (!bytes.empty()) started_ = true;
    switch (state_) {
    case State::Complete:
    case State::Failed:
        dropped_ += bytes.size();
        return state_;
    case State::Body:
        return TakeBody(bytes);
    case State::Head:
        break;
    }

    buffer_.append(bytes);
    // Empty lines in front of the request line are skipped; the head ends at
    // the first empty line after it. Lines end in LF, with or without CR.
    while (requestStart_ < buffer_.size() && (buffer_[requestStart_] == '\r' || buffer_[requestStart_] == '\n')) {
        ++requestStart_;
    }
    // The search resumes at scanned_, the first line not yet ended by LF, but never before the
    // request line; for example, "\r\n\r\nGET" leaves requestStart_ at 4.
    const std::size_t requestLine = requestStart_;
    std::size_t lineStart = scanned_;
    if (lineStart < requestLine) lineStart = requestLine;

    for (std::size_t end; (end = buffer_.find('\n', lineStart)) != std::string::npos; lineStart = end + 1) {
        std::string_view line(buffer_.data() + lineStart, end - lineStart);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The check against requestLine keeps the request line itself from ever counting as the
        // empty line.
        if (!line.empty() || lineStart == requestLine) continue;
        // The blank line: the head is complete.
        const std::size_t headEnd = end + 1;
        // headEnd counts the empty line and the empty lines skipped before the request line, so
        // all of them count against MaxHead.
        if (headEnd > limits_.MaxHead) return FailOverLimit(requestLine);
        // rest is copied out before the buffer is cleared; it holds the bytes after the empty
        // line, which are the body's or are dropped.
        const std::string rest = buffer_.substr(headEnd);
        // The head passed on runs from the request line up to the empty line, so it ends with the
        // last header's LF.
        if (ParseHead(std::string_view(buffer_).substr(requestLine, lineStart - requestLine)) == State::Failed) {
            return state_;
        }
        buffer_.clear();
        buffer_.shrink_to_fit();
        // A zero-length body also goes through TakeBody, which marks the request Complete and
        // counts all of rest as dropped.
        return TakeBody(rest);
    }
    scanned_ = lineStart;
    // The limit is checked here only while no empty line has been found, so a head within the
    // limit passes even when its chunk carried extra bytes.
    if (buffer_.size() > limits_.MaxHead) return FailOverLimit(requestLine);
    return state_;
}

// A head over the limit: 414 when the request line alone (with the empty
// lines before it) passes it, else 431.
HttpRequestParser::State HttpRequestParser::FailOverLimit(std::size_t requestLine) {
    const std::size_t lineEnd = buffer_.find('\n', requestLine);
    // Without an LF yet, the whole buffer counts as the request line: with MaxHead 16384, a
    // 20000-byte target gives 414, while a short request line with 20000 bytes of headers gives
    // 431.
    const std::size_t lineBytes = lineEnd == std::string::npos ? buffer_.size() : lineEnd + 1;
    return lineBytes > limits_.MaxHead ? Fail(414, "URI Too Long") : Fail(431, "Request Header Fields Too Large");
}

bool HttpRequestParser::ParseRequestLine(std::string_view line) {
    // The line splits at its first and last blank, so "GET /a b HTTP/1.1" yields the method "GET",
    // the target "/a b" and the version "HTTP/1.1".
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (first == std::string_view::npos || first == last) return false;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = TrimBlanks(line.substr(first + 1, last - first - 1));
    const std::string_view version = line.substr(last + 1);
    if (!IsToken(method) || target.empty() || std::any_of(target.begin(), target.end(), IsControl)) return false;
    if (!IsVersionShape(version)) return false;
    request_.Method = method;
    request_.Target = target;
    request_.Path = DecodeSpaces(target);
    request_.Version = version;
    return true;
}

HttpRequestParser::State HttpRequestParser::ParseHead(std::string_view head) {
    std::size_t lineEnd = head.find('\n');
    std::string_view requestLine = head.substr(0, lineEnd);
    if (!requestLine.empty() && requestLine.back() == '\r') requestLine.remove_suffix(1);
    if (!ParseRequestLine(requestLine)) return Fail(400, "Bad Request");
    if (request_.Version[5] != '1') {
        request_.Version.clear();  // answered in a version the client may not read, but the only one we speak
        return Fail(505, "HTTP Version Not Supported");
    }

    std::string contentLength;
    // Each header line is ended by an LF, since the head ends with one; the loop stops when that
    // last LF is reached.
    while (lineEnd != std::string_view::npos && lineEnd + 1 < head.size()) {
        const std::size_t start = lineEnd + 1;
        lineEnd = head.find('\n', start);
        std::string_view line = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        // A blank is not a token character, so "Host : x" is refused.
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return Fail(400, "Bad Request");
        const std::string_view value = TrimBlanks(line.substr(colon + 1));
        // A tab may appear inside a value, but any other control byte, such as a lone CR, is
        // refused.
        if (std::any_of(value.begin(), value.end(), [](char c) { return c != '\t' && IsControl(c); })) {
            return Fail(400, "Bad Request");
        }
        const std::string_view name = line.substr(0, colon);
        if (SameText(name, "Transfer-Encoding")) return Fail(501, "Not Implemented");
        if (SameText(name, "Content-Length")) {
            // At most 18 digits stays below 10^18, which fits uint64 for stoull. Repeated headers
            // must carry identical text, so "5" and "05" are refused.
            if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), IsDigit) ||
                (!contentLength.empty() && contentLength != value)) {
                return Fail(400, "Bad Request");
            }
            contentLength = value;
        }
        request_.Headers.emplace_back(name, value);
    }

    const uint64_t announced = contentLength.empty() ? 0 : std::stoull(contentLength);
    if (announced > limits_.MaxBody) return Fail(413, "Payload Too Large");
    // announced is no larger than MaxBody, a size_t, so the cast keeps its value.
    bodyLength_ = static_cast<std::size_t>(announced);
    request_.Body.reserve(bodyLength_);
    state_ = State::Body;
    return state_;
}

HttpRequestParser::State HttpRequestParser::TakeBody(std::string_view bytes) {
    // Body never grows past bodyLength_, so this subtraction cannot wrap.
    const std::size_t wanted = bodyLength_ - request_.Body.size();
    const std::size_t taken = std::min(wanted, bytes.size());
    request_.Body.append(bytes.substr(0, taken));
    if (request_.Body.size() == bodyLength_) {
        state_ = State::Complete;
        // Surplus bytes of this chunk are counted here; later chunks are counted in Feed.
        dropped_ += bytes.size() - taken;
    }
    return state_;
}

}  // namespace parvex
