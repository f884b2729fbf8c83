/*
 * Sends the server's main log either to the system log daemon or to a log file, and appends text
 * to files for other logs. MainLog::Open picks the destination once: the system log when its
 * socket accepts a connection, otherwise the events file. LogMessage then cleans the text, routes
 * it as prefixed file lines or as a syslog priority, and passes the same clean text to OnEntry.
 * LogAppender keeps one descriptor open across appends, reopens it when the path has come to name
 * another file, and writes a header only into a file it created itself.
 */
#include "server/mainlog.h"

#include "datamodel/record.h"

#include <QDateTime>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace parvex {

namespace {

std::string Now() { return DateTimeText(QDateTime::currentDateTime()); }

// True when a datagram can be sent to the socket: a log daemon is there.
bool SyslogSocketUsable(const std::string& path, std::string& why) {
    struct stat st {};
    // A missing path, or one that is not a socket, fails before any socket is made.
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        why = "no system log socket (" + path + ")";
        return false;
    }
    // Connecting a datagram Unix socket succeeds only while some process has the path bound, so a
    // socket file left behind by a stopped daemon fails here.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (!ok)
        why = "system log socket " + path + ": " + std::strerror(errno);
    ::close(fd);
    return ok;
}

// Error wins over warning, so both flags give LOG_ERR.
int SyslogPriority(bool warning, bool error) {
    if (error) return LOG_ERR;
    if (warning) return LOG_WARNING;
    return LOG_INFO;
}

}  // namespace

std::string CleanLogText(std::string_view text) {
    std::string clean(text);
    // Every control byte and DEL becomes a space, keeping one entry on one line: "a\tb\n" becomes
    // "a b ". Bytes from 128 up stay, so multibyte UTF-8 text is kept.
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    return clean;
}

std::string MainLogFileLine(MainLog::Level level, std::string_view dateTime, std::string_view text) {
    // All three prefixes are nine characters long, so the date and text columns line up: (Warning,
    // "T", "x") gives "WARNING: T  x".
    const char* prefix = level == MainLog::Level::Error     ? "  ERROR: "
                         : level == MainLog::Level::Warning ? "WARNING: "
                                                            : "   INFO: ";
    return std::string(prefix) + std::string(dateTime) + "  " + std::string(text);
}

bool AppendToLogFile(const std::string& path, std::string_view text) {
    // Opened anew for each call; O_APPEND puts every write at the current end even with other
    // writers. Mode 0640 applies only when the file is created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried, and a partial write continues from where it stopped; an
        // error or a zero-byte write ends the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    // True only when every byte went out; empty text gives true once the file could be opened.
    return done == text.size();
}

LogAppender::~LogAppender() { Close(); }

void LogAppender::Close() {
    // Leaves the appender empty, so calling it twice is harmless.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool LogAppender::Open(const std::string& path, bool created) {
    Close();
    // With created, O_EXCL makes the open fail when the file already exists; Append then falls
    // back to a plain open without the header.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (created ? O_EXCL : 0), 0640);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    // Device and inode let Append tell when the path now names a different file, for example after
    // the log was renamed away, deleted or replaced.
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
}

bool LogAppender::Append(const std::string& path, std::string_view text, std::string_view header) {
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // The open descriptor is reused only when the path text and the file's identity both match.
    // Otherwise it is reopened, so after a rotation the next line goes to the new file.
    const bool same = exists && fd_ >= 0 && path == path_ && st.st_dev == device_ && st.st_ino == inode_;
    bool created = false;
    if (!same) {
        // A file made by someone else between the look and the open gets no header.
        if (!exists && Open(path, true))
            created = true;
        else if (!Open(path, false))
            return false;
    }
    std::string lines;
    if (created) lines.append(header);
    lines.append(text);
    size_t done = 0;
    while (done < lines.size()) {
        const ssize_t n = ::write(fd_, lines.data() + done, lines.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    // A short write returns false but leaves the descriptor open for the next call.
    return done == lines.size();
}

MainLog::~MainLog() {
    // closelog pairs only with an openlog made by Open.
    if (syslogOpen_) ::closelog();
}

std::string MainLog::Open(const Settings& settings) {
    settings_ = settings;
    // File logging is set first, so a failed socket check leaves it on; the returned text is then
    // the reason, and it is empty on success.
    logToFile_ = true;
    if (settings.ForceFile) return {};
    std::string why;
    if (!SyslogSocketUsable(settings.SyslogSocket, why)) return why;
    ::openlog("dvftpsrv", LOG_PID | LOG_NDELAY, LOG_DAEMON);
    syslogOpen_ = true;
    logToFile_ = false;
    return {};
}

void MainLog::WriteFileLines(std::string_view text, bool warning, bool error) {
    std::string lines;
    // Empty text writes a bare blank line without prefix or time.
    if (text.empty()) {
        lines = "\n";
    } else {
        const std::string now = Now();
        // Both flags give two lines, the warning first, sharing one time.
        if (warning) lines += MainLogFileLine(Level::Warning, now, text) + "\n";
        if (error) lines += MainLogFileLine(Level::Error, now, text) + "\n";
        if (!warning && !error) lines += MainLogFileLine(Level::Information, now, text) + "\n";
    }
    AppendToLogFile(settings_.EventLogFile, lines);
}

void MainLog::LogMessage(std::string_view text, bool warning, bool error) {
    const std::string clean = CleanLogText(text);
    if (logToFile_)
        WriteFileLines(clean, warning, error);
    else if (!clean.empty())
        ::syslog(SyslogPriority(warning, error), "%s", clean.c_str());
    if (OnEntry) {
        const Level level = error ? Level::Error : warning ? Level::Warning : Level::Information;
        OnEntry(level, clean);
    }
}

void MainLog::LogException(std::string_view message) {
    // "disk full" becomes the warning "disk full. Exception has been logged.", and the errors file
    // gets the time, ": " and the cleaned message.
    LogMessage(std::string(message) + ". Exception has been logged.", true, false);
    if (!settings_.ErrorsFile.empty())
        AppendToLogFile(settings_.ErrorsFile, Now() + ": " + CleanLogText(message) + "\n");
}

}  // namespace parvex
