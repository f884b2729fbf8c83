// SMTP and FTP clients on libcurl.
#include "datamodel/netclients.h"

#include "datamodel/helpers.h"

#include <QByteArray>
#include <QDateTime>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace parvex {

// libcurl's global setup runs at most once per process, even when SendMail and FtpUpload start on
// several threads at once; both call this before creating a handle.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// One deleter serves the three libcurl types: the overload is picked by pointer type, so each
// alias below frees its object with the matching libcurl function.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;
using CurlMime = std::unique_ptr<curl_mime, CurlDeleter>;

// On failure curl_slist_append returns null and leaves the old list intact, which the caller still
// owns. Otherwise grown is the list's head, usually the same pointer as before, so the old pointer
// is released first; reset alone would free the list that grown still points to.
void Append(CurlList& list, const std::string& text) {
    curl_slist* grown = curl_slist_append(list.get(), text.c_str());
    if (!grown) throw Exception("Out of memory");
    list.release();
    list.reset(grown);
}

// Reads an open file for libcurl from its start, by offset, so that the
// handle's own position does not matter and libcurl may rewind.
class DescriptorReader {
public:
    explicit DescriptorReader(int fd) : fd_(fd) {}

    // Fills at most size*count bytes from the current offset and advances it. A return of 0 at end
    // of file ends the upload. An interrupted read is retried, and any other error aborts the
    // transfer.
    static size_t Read(char* buffer, size_t size, size_t count, void* reader) {
        auto* self = static_cast<DescriptorReader*>(reader);
        for (;;) {
            const ssize_t got = ::pread(self->fd_, buffer, size * count, self->offset_);
            if (got >= 0) {
                self->offset_ += got;
                return size_t(got);
            }
            if (errno != EINTR) return CURL_READFUNC_ABORT;
        }
    }

    // Only absolute positions are accepted, as when libcurl rewinds to 0 to send the data again;
    // relative seeks are refused with CANTSEEK.
    static int Seek(void* reader, curl_off_t offset, int origin) {
        if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
        static_cast<DescriptorReader*>(reader)->offset_ = off_t(offset);
        return CURL_SEEKFUNC_OK;
    }

private:
    // Not owned: nothing here closes it, so the caller keeps it open until the transfer is over.
    int fd_;
    off_t offset_ = 0;
};

// A header value can never start a header line of its own.
std::string HeaderSafe(std::string_view text) { return DeleteChar(DeleteChar(text, '\r'), '\n'); }

// Non-ASCII header text as an RFC 2047 encoded word.
std::string EncodeHeaderText(const std::string& text) {
    // Any byte of 128 or more, such as part of a UTF-8 character, makes the whole text one Base64
    // encoded word; pure ASCII is returned unchanged.
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 128; });
    if (ascii) return text;
    return "=?UTF-8?B?" + QByteArray::fromStdString(text).toBase64().toStdString() + "?=";
}

// Addresses come out as "a, b". Each address loses its CR and LF so it cannot start a new header
// line.
std::string JoinAddresses(const std::vector<std::string>& addresses) {
    std::string joined;
    for (const auto& address : addresses) {
        if (!joined.empty()) joined += ", ";
        joined += HeaderSafe(address);
    }
    return joined;
}

// "host" or "host:port" as an smtp:// address.
std::string SmtpUrl(const std::string& server) {
    std::string host = Trim(server);
    std::string port = "25";
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(':') == colon) {
        port = host.substr(colon + 1);
        host.erase(colon);
    }
    return "smtp://" + host + ":" + port;
}

// A path segment for an ftp:// address.
std::string UrlEscape(const std::string& text) {
    // Every byte except unreserved characters is percent-encoded, so "a b" becomes "a%20b". A null
    // result becomes "".
    char* escaped = curl_easy_escape(nullptr, text.c_str(), int(text.size()));
    std::string result = escaped ? escaped : "";
    curl_free(escaped);
    return result;
}

}  // namespace

std::string FtpFileUrl(const std::string& host, int port, const std::string& remoteDir, const std::string& fileName) {
    // An empty remote folder is the login folder; an absolute one starts at
    // the server's root ("%2F").
    std::string path;
    const std::string remote = BackslashesToSlashes(remoteDir);
    if (!remote.empty() && remote.front() == '/') path = "%2F";
    for (int i = 1; i <= CountFields(remote, '/'); ++i) {
        const std::string part = GetField(remote, i, '/');
        if (!part.empty()) path += UrlEscape(part) + "/";
    }
    return "ftp://" + host + ":" + std::to_string(port) + "/" + path + UrlEscape(fileName);
}

std::vector<std::string> MailHeaders(const MailMessage& message) {
    std::vector<std::string> headers;
    // Quotes are removed from the name so it cannot close the quoted display name early.
    const std::string name = DeleteChar(HeaderSafe(message.FromName), '"');
    headers.push_back("From: \"" + EncodeHeaderText(name) + "\" <" + HeaderSafe(message.FromAddress) + ">");
    if (!message.To.empty()) headers.push_back("To: " + JoinAddresses(message.To));
    if (!message.Cc.empty()) headers.push_back("Cc: " + JoinAddresses(message.Cc));
    // The subject is cut to 255 bytes before it is encoded.
    headers.push_back("Subject: " + EncodeHeaderText(HeaderSafe(message.Subject.substr(0, 255))));
    headers.push_back("Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toStdString());
    return headers;
}

// Returns "" on success, or else a message for the user; failures come back as text rather than
// exceptions.
std::string SendMail(const MailMessage& message) {
    InitCurlOnce();
    CurlHandle curl(curl_easy_init());
    if (!curl) return "Could not start the mail client";

    CurlList recipients;
    // The envelope recipients are the To and Cc addresses together. Without any of them the mail
    // is refused before a connection is made.
    for (const auto* list : {&message.To, &message.Cc})
        for (const auto& address : *list) Append(recipients, HeaderSafe(address));
    if (!recipients) return "No recipients";

    CurlList headers;
    for (const auto& header : MailHeaders(message)) Append(headers, header);

    // The readers outlive the message that reads through them.
    std::vector<std::unique_ptr<DescriptorReader>> readers;
    // The first part is the text body, and each attachment follows as its own part.
    CurlMime mime(curl_mime_init(curl.get()));
    curl_mimepart* body = curl_mime_addpart(mime.get());
    curl_mime_data(body, message.Text.c_str(), message.Text.size());
    curl_mime_type(body, "text/plain; charset=UTF-8");
    curl_mime_encoder(body, "quoted-printable");
    for (const auto& file : message.Attachments) {
        struct stat st {};
        // The part's size must be declared up front, so it comes from fstat on the open
        // descriptor.
        if (::fstat(file.Descriptor, &st) != 0) return "Cannot attach " + file.FileName;
        // Each reader is held by a unique_ptr so its address stays valid while the vector grows;
        // libcurl keeps that address until curl_easy_perform returns.
        readers.push_back(std::make_unique<DescriptorReader>(file.Descriptor));
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (curl_mime_data_cb(part, curl_off_t(st.st_size), &DescriptorReader::Read, &DescriptorReader::Seek,
                              nullptr, readers.back().get()) != CURLE_OK ||
            curl_mime_filename(part, file.FileName.c_str()) != CURLE_OK)
            return "Cannot attach " + file.FileName;
        curl_mime_encoder(part, "base64");
    }

    const std::string url = SmtpUrl(message.Server);
    const std::string from = HeaderSafe(message.FromAddress);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime.get());
    // The connection gets 20 seconds and the whole send gets 300. NOSIGNAL keeps libcurl from
    // using signals for these timeouts, which matters when this runs off the main thread.
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 300L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    const CURLcode result = curl_easy_perform(curl.get());
    return result == CURLE_OK ? std::string() : std::string(curl_easy_strerror(result));
}

// Unlike SendMail, failures are thrown as Exception.
void FtpUpload(const FtpUploadJob& job) {
    InitCurlOnce();
    // Declared before the handle, so the reader is destroyed after it and outlives every read
    // callback.
    DescriptorReader file(job.Source);
    CurlHandle curl(curl_easy_init());
    if (!curl) throw Exception("Could not start the FTP client");

    std::string host = job.Host, user = job.UserName;
    int port = job.Port;
    if (!Trim(job.ProxyHost).empty()) {
        // Only proxy type 1 is handled; any other type with a proxy host set throws before a
        // connection is made.
        if (job.ProxyType != 1) throw Exception("Proxy type \"Proxy Open\" is not supported");
        // "User no logon": the proxy takes the real server in the user name.
        user = job.UserName + "@" + job.Host + (job.Port == 21 ? "" : ":" + std::to_string(job.Port));
        host = Trim(job.ProxyHost);
        port = job.ProxyPort;
    }

    const std::string url = FtpFileUrl(host, port, job.RemoteDir, job.FileName);

    // libcurl writes its detailed message here on failure; the buffer must stay alive through
    // curl_easy_perform.
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, job.Password.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, &DescriptorReader::Read);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &file);
    curl_easy_setopt(curl.get(), CURLOPT_SEEKFUNCTION, &DescriptorReader::Seek);
    curl_easy_setopt(curl.get(), CURLOPT_SEEKDATA, &file);
    curl_easy_setopt(curl.get(), CURLOPT_TRANSFERTEXT, 0L);
    // The server is sent one CWD for the whole folder path, then the file name.
    curl_easy_setopt(curl.get(), CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    // Active mode, with libcurl choosing the local address; passive is libcurl's default.
    if (!job.Passive) curl_easy_setopt(curl.get(), CURLOPT_FTPPORT, "-");
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    const CURLcode result = curl_easy_perform(curl.get());
    if (result != CURLE_OK) {
        long reply = 0;
        // The last FTP reply code is appended when there is one, for example "(server reply 550)".
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply);
        std::string message = *error ? error : curl_easy_strerror(result);
        if (reply > 0) message += " (server reply " + std::to_string(reply) + ")";
        throw Exception(message);
    }
}

}  // namespace parvex
