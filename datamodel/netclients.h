// Outgoing mail (SMTP) and file upload to another FTP server, for events.
// Both are blocking calls meant for worker threads.
#pragma once

#include <string>
#include <vector>

namespace parvex {

// A file attached to a mail: read through an open handle from its start,
// never reopened by a name, and given the name FileName in the mail.
struct MailAttachment {
    std::string FileName;
    int Descriptor = -1;  // not owned; open until SendMail returns
};

struct MailMessage {
    std::string Server;    // "host" or "host:port"; port 25 when none is given
    std::string FromAddress;
    std::string FromName;
    std::vector<std::string> To;
    std::vector<std::string> Cc;
    std::string Subject;   // at most 255 characters are kept
    std::string Text;
    std::vector<MailAttachment> Attachments;
};

// Sends the message without logging in. Returns "" on success, else the
// error. Recipients, names and the subject cannot add header lines: CR and
// LF are removed from them.
std::string SendMail(const MailMessage& message);

// The MIME headers of a message (From, To, Cc, Subject), as SendMail sends them.
std::vector<std::string> MailHeaders(const MailMessage& message);

struct FtpUploadJob {
    std::string Host;
    int Port = 21;
    std::string UserName;
    std::string Password;
    bool Passive = false;
    std::string RemoteDir;  // "" = the login folder
    std::string ProxyHost;  // "" = no proxy
    int ProxyPort = 21;
    int ProxyType = 0;      // 0 "Proxy Open", 1 "User no logon"
    std::string FileName;   // the name the file is stored under
    int Source = -1;        // the file, open for reading (not owned): read from its start
};

// Uploads the file in binary mode. Throws Exception with the client's error
// message when login, folder change or upload fails.
void FtpUpload(const FtpUploadJob& job);

// The ftp:// address of FileName in RemoteDir: an absolute folder starts at
// the server's root, a relative one (or "") at the login folder. Folder and
// file names are escaped, so they cannot change what the address means.
std::string FtpFileUrl(const std::string& host, int port, const std::string& remoteDir, const std::string& fileName);

// libcurl's one-time set-up; every user of libcurl calls it first.
void InitCurlOnce();

}  // namespace parvex
