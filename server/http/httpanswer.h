// The bytes of the remote administration's HTTP answers.
//
// Every answer starts with a status line in the request's own protocol
// version (a browser that asked in HTTP/1.0 reads "HTTP/1.0 200 OK"), carries
// Content-Type and Content-Length, and says "Connection: close": the
// connection ends after each answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parvex {

struct HttpAnswer {
    int Status = 200;
    std::string ContentType = "text/html";
    std::string Body;  // the body, unless FilePath is set
    // A file to send as the body, read while it is sent. It must have passed
    // the file rule (httpfiles.h); Content-Length is its size when opened.
    std::string FilePath;
    // Further header lines, sent after Content-Type and before Content-Length.
    std::vector<std::pair<std::string, std::string>> Headers;
};

// The reason phrase of the statuses this server sends ("" for others).
std::string_view HttpReason(int status);

// The status line and headers of an answer whose body has Length bytes,
// ended by the blank line. Every answer says "X-Content-Type-Options:
// nosniff" and that it may not be framed ("X-Frame-Options: DENY",
// "Content-Security-Policy: frame-ancestors 'none'").
std::string HttpAnswerHead(std::string_view version, const HttpAnswer& answer, uint64_t length);

// A whole answer with its body in memory.
std::string HttpAnswerBytes(std::string_view version, const HttpAnswer& answer);

// The answer to a posted form: an HTML page sent with the status line,
// Content-Type, Content-Length and Connection lines and the headers every
// answer carries.
std::string HandBuiltAnswer(std::string_view version, std::string_view page);

// The page of a request for something that is not there (or not for the
// asker): status 404, the requested path escaped into the text.
HttpAnswer NotFoundAnswer(std::string_view path);

// A short page for a status other than 200 (a refused request).
HttpAnswer ErrorAnswer(int status);

// The content type of a served file, by its extension (ignoring case).
std::string ContentTypeForFile(std::string_view fileName);

}  // namespace parvex
