/*
 * Sends the server's main log either to the system log, as hand-built datagrams over a Unix
 * socket, or to a text file, and keeps a separate exception file. Open picks the mode: file when
 * forced, else the system log if its socket connects. LogMessage cleans each text and, in
 * system-log mode, sends it, reconnecting once after a failure. A refusal after that switches the
 * object to file mode for good, with a notice there. LogAppender keeps one file open and reopens
 * it when its path no longer leads to the same file.
 */
#include "server/logs/mainlog.h"

#include "datamodel/record.h"

#include <QDateTime>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace parvex {

namespace {

std::string Now() { return DateTimeText(QDateTime::currentDateTime()); }

// A datagram socket connected to the system log's socket, or -1 with the
// reason.
int ConnectLogSocket(const std::string& path, std::string& why) {
    struct stat st {};
    // A missing path or a non-socket is refused before any socket is made, and the reason names
    // the path.
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        why = "no system log socket (" + path + ")";
        return -1;
    }
    // Non-blocking, so a full daemon queue makes send fail with EAGAIN instead of stalling the
    // server; close-on-exec keeps child processes from inheriting it.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        why = "system log socket " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends a datagram; a log daemon that is only slow to read gets a moment.
bool SendDatagram(int fd, const std::string& datagram, std::string& why) {
    // Two attempts at most, and an EINTR retry uses one of them. EAGAIN waits up to 100 ms for
    // room; any other error gives up at once, with its text left in why.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return true;
        const int error = errno;
        why = std::strerror(error);
        if (error == EINTR) continue;
        if (error != EAGAIN && error != EWOULDBLOCK) return false;
        pollfd writable {fd, POLLOUT, 0};
        ::poll(&writable, 1, 100);
    }
    return false;
}

int SyslogSeverity(MainLog::Level level) {
    switch (level) {
    case MainLog::Level::Error: return LOG_ERR;
    case MainLog::Level::Warning: return LOG_WARNING;
    case MainLog::Level::Information: break;
    }
    return LOG_INFO;
}

MainLog::Level EntryLevel(bool warning, bool error) {
    // Error outranks warning, so an entry with both flags set has the error level.
    return error ? MainLog::Level::Error : warning ? MainLog::Level::Warning : MainLog::Level::Information;
}

}  // namespace

std::string CleanLogText(std::string_view text) {
    std::string clean(text);
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    return clean;
}

std::string MainLogFileLine(MainLog::Level level, std::string_view dateTime, std::string_view text) {
    // All three prefixes are nine characters wide, so the dates line up in the file.
    const char* prefix = level == MainLog::Level::Error     ? "  ERROR: "
                         : level == MainLog::Level::Warning ? "WARNING: "
                                                            : "   INFO: ";
    return std::string(prefix) + std::string(dateTime) + "  " + std::string(text);
}

bool AppendToLogFile(const std::string& path, std::string_view text) {
    // The file is opened and closed on every call, so each write finds the file as it is now.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero or failed write other than EINTR ends the loop, and the comparison below then
        // reports the shortfall.
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    return done == text.size();
}

LogAppender::~LogAppender() { Close(); }

void LogAppender::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool LogAppender::Open(const std::string& path, bool created) {
    Close();
    // With created set, O_EXCL makes the open fail if the file appeared since Append's stat, and
    // Append then falls back to a plain open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (created ? O_EXCL : 0), 0640);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    // Device and inode identify the file held, so Append can tell when the path now names a
    // different file.
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
}

bool LogAppender::Append(const std::string& path, std::string_view text, std::string_view header) {
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // Reuse needs an open descriptor, the same path, and that path still leading to the same
    // device and inode. A rename, removal or replacement fails this and forces a reopen.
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
    // A short write returns false, but the descriptor stays open for the next call.
    return done == lines.size();
}

std::string SyslogDatagram(MainLog::Level level, const QDateTime& when, long pid, std::string_view text) {
    // The traditional stamp, in English whatever the locale: "Mar  5 09:07:02".
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = when.date();
    char stamp[32];
    // month() counts from 1, hence the -1. The day is space-padded to two places, as in "Mar  5".
    std::snprintf(stamp, sizeof stamp, "%s %2d %s", kMonths[date.month() - 1], date.day(),
                  when.time().toString("hh:mm:ss").toLatin1().constData());
    // Priority is facility plus severity: LOG_DAEMON is 24, so an error (LOG_ERR, 3) gives "<27>".
    return "<" + std::to_string(LOG_DAEMON | SyslogSeverity(level)) + ">" + stamp + " dvftpsrv[" +
           std::to_string(pid) + "]: " + std::string(text);
}

MainLog::~MainLog() { CloseSyslog(); }

bool MainLog::ConnectSyslog(std::string& why) {
    CloseSyslog();
    syslogFd_ = ConnectLogSocket(settings_.SyslogSocket, why);
    return syslogFd_ >= 0;
}

void MainLog::CloseSyslog() {
    if (syslogFd_ >= 0) ::close(syslogFd_);
    syslogFd_ = -1;
}

std::string MainLog::Open(const Settings& settings) {
    settings_ = settings;
    // File mode is the default until a connection succeeds, so any failure below leaves entries
    // going to the file.
    logToFile_ = true;
    if (settings.ForceFile) {
        CloseSyslog();
        return {};
    }
    std::string why;
    // The reason is returned with file mode still on.
    if (!ConnectSyslog(why)) return why;
    logToFile_ = false;
    return {};
}

void MainLog::WriteFileLines(std::string_view text, bool warning, bool error) {
    std::string lines;
    // An empty text writes only a line end, with no prefix or date.
    if (text.empty()) {
        lines = "\n";
    } else {
        const std::string now = Now();
        // With warning and error both set, two lines result, warning first.
        if (warning) lines += MainLogFileLine(Level::Warning, now, text) + "\n";
        if (error) lines += MainLogFileLine(Level::Error, now, text) + "\n";
        if (!warning && !error) lines += MainLogFileLine(Level::Information, now, text) + "\n";
    }
    // The result is ignored; file failures are swallowed.
    AppendToLogFile(settings_.EventLogFile, lines);
}

std::string MainLog::SendToSyslog(const std::string& text, bool warning, bool error) {
    const std::string datagram =
        SyslogDatagram(EntryLevel(warning, error), QDateTime::currentDateTime(), long(::getpid()), text);
    std::string why;
    if (syslogFd_ >= 0 && SendDatagram(syslogFd_, datagram, why)) return {};
    // A log daemon that was restarted has a new socket: one new connection.
    if (ConnectSyslog(why) && SendDatagram(syslogFd_, datagram, why)) return {};
    // An unset reason becomes "refused", so the caller can tell a failure by a non-empty result.
    return why.empty() ? std::string("refused") : why;
}

void MainLog::LogMessage(std::string_view text, bool warning, bool error) {
    const std::string clean = CleanLogText(text);
    // An empty text is never sent to the system log, and in system-log mode it writes nothing at
    // all.
    if (!logToFile_ && !clean.empty()) {
        const std::string refusal = SendToSyslog(clean, warning, error);
        if (!refusal.empty()) {
            // Nothing is lost: this entry and the later ones go to the file.
            logToFile_ = true;
            // The socket is closed because no later entry uses it; only a new Open brings the
            // system log back.
            CloseSyslog();
            WriteFileLines("The system log refused an entry (" + refusal + "); Parvex logs to the file " +
                               settings_.EventLogFile + " from now on.",
                           true, false);
            WriteFileLines(clean, warning, error);
        }
    } else if (logToFile_) {
        WriteFileLines(clean, warning, error);
    }
    // The view is told of every entry in both modes, whatever became of the send or the file
    // write.
    if (OnEntry) OnEntry(EntryLevel(warning, error), clean);
}

void MainLog::LogException(std::string_view message) {
    // The warning goes through LogMessage, so it follows the current mode; the exception file is
    // written only when its path is set.
    LogMessage(std::string(message) + ". Exception has been logged.", true, false);
    if (!settings_.ErrorsFile.empty())
        AppendToLogFile(settings_.ErrorsFile, Now() + ": " + CleanLogText(message) + "\n");
}

}  // namespace parvex
