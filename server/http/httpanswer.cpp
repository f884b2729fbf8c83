/*
 * Builds the bytes of HTTP answers. HttpAnswerHead writes the status line, the fixed framing and
 * sniffing headers, the caller's headers and the length. HttpAnswerBytes and HandBuiltAnswer both
 * go through it, so every in-memory answer carries the same header set, with Content-Length taken
 * from the body's size. NotFoundAnswer and ErrorAnswer return ready-made pages for the caller to
 * send, and ContentTypeForFile picks a type by file extension.
 */
#include "server/http/httpanswer.h"

#include "datamodel/helpers.h"

namespace parvex {

// A status outside this list gets an empty phrase, so its status line ends in a blank after the
// number, as in "HTTP/1.1 418 ".
std::string_view HttpReason(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "";
    }
}

std::string HttpAnswerHead(std::string_view version, const HttpAnswer& answer, uint64_t length) {
    // A header text can never end its line early and start another.
    const auto oneLine = [](std::string text) {
        // Each CR or LF is replaced rather than removed, so a header value such as "a", CR, LF,
        // "b" is sent as "a  b" on a single line.
        for (char& c : text) {
            if (c == '\r' || c == '\n') c = ' ';
        }
        return text;
    };
    std::string head(version);
    head += ' ';
    head += std::to_string(answer.Status);
    head += ' ';
    head += HttpReason(answer.Status);
    head += "\r\nContent-Type: " + oneLine(answer.ContentType) + "\r\n";
    // Served logs carry clients' text: a browser takes every answer for the
    // type it names and never guesses (a log read as a page).
    head += "X-Content-Type-Options: nosniff\r\n";
    // No page of the service may be shown inside another site's frame,
    // where a click the administrator makes would be the other site's.
    head += "X-Frame-Options: DENY\r\n";
    head += "Content-Security-Policy: frame-ancestors 'none'\r\n";
    // Names and values are cleaned the same way, and repeated names are all sent in the order
    // given.
    for (const auto& [name, value] : answer.Headers) head += oneLine(name) + ": " + oneLine(value) + "\r\n";
    // The length comes from the caller rather than from Body, so a file answer can announce its
    // size before any byte of the file is read.
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

std::string HttpAnswerBytes(std::string_view version, const HttpAnswer& answer) {
    return HttpAnswerHead(version, answer, answer.Body.size()) + answer.Body;
}

std::string HandBuiltAnswer(std::string_view version, std::string_view page) {
    HttpAnswer answer;
    // Every other field keeps its default: status 200, text/html, and no extra headers.
    answer.Body = page;
    return HttpAnswerBytes(version, answer);
}

HttpAnswer NotFoundAnswer(std::string_view path) {
    HttpAnswer answer;
    answer.Status = 404;
    answer.Body = "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY><H1>404 Not Found</H1>"
                  "The requested URL " + HtmlEscape(path) + " was not found on this server.</BODY></HTML>\r\n";
    return answer;
}

HttpAnswer ErrorAnswer(int status) {
    const std::string title = std::to_string(status) + " " + std::string(HttpReason(status));
    HttpAnswer answer;
    answer.Status = status;
    // The title is built only from the number and HttpReason, so no client text enters this page.
    answer.Body = "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD><BODY><H1>" + title + "</H1></BODY></HTML>\r\n";
    return answer;
}

std::string ContentTypeForFile(std::string_view fileName) {
    const std::size_t dot = fileName.rfind('.');
    // The extension is whatever follows the last dot, lowercased, so "Photo.JPEG" gives "jpeg" and
    // image/jpeg. A name with no dot, or one that ends in a dot, has an empty extension and falls
    // through to application/octet-stream.
    const std::string extension =
        dot == std::string_view::npos ? std::string() : LowerCase(fileName.substr(dot + 1));
    if (extension == "htm" || extension == "html") return "text/html";
    if (extension == "txt" || extension == "log" || extension == "raw") return "text/plain; charset=utf-8";
    if (extension == "css") return "text/css";
    if (extension == "gif") return "image/gif";
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "bmp") return "image/bmp";
    if (extension == "svg") return "image/svg+xml";
    if (extension == "ico") return "image/x-icon";
    return "application/octet-stream";
}

}  // namespace parvex
