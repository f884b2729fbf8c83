// The server's main log and its exception log.
//
// The main log has three levels (information, warning, error). It goes to the
// system log (identifier "dvftpsrv", facility daemon, sent as datagrams to the
// log socket, /dev/log unless told otherwise) when the machine has a log
// socket, and to the text file EventLog.log in the server folder when the
// profiles file asks for that (GeneralRegistry EventToFile=1) or when there is
// no log socket. When the system log refuses an entry later on, that entry
// and every later one go to the file. Every exception that nothing else
// handles is a warning there and a line in Data/Errors.log.
#pragma once

#include <QDateTime>

#include <functional>
#include <string>
#include <string_view>

namespace parvex {

class MainLog {
public:
    enum class Level { Information, Warning, Error };

    // Where the entries go. EventLogFile and ErrorsFile are full paths;
    // SyslogSocket is the system log's socket.
    struct Settings {
        std::string EventLogFile;
        std::string ErrorsFile;
        bool ForceFile = false;
        std::string SyslogSocket = "/dev/log";
    };

    MainLog() = default;
    ~MainLog();
    MainLog(const MainLog&) = delete;
    MainLog& operator=(const MainLog&) = delete;

    // Chooses the mode as start-up does. Returns the reason the system log
    // could not be used ("" when it is used, or when the file was asked for).
    std::string Open(const Settings& settings);

    bool LogToFile() const { return logToFile_; }
    const std::string& EventLogFile() const { return settings_.EventLogFile; }

    // One entry: the error level when Error is set, else the warning level
    // when Warning is set, else information. In file mode an entry with both
    // set gives a warning line and an error line; an empty text gives an
    // empty line (and nothing in the system log). An entry the system log
    // refuses is written to the file, which takes every entry from then on
    // (a warning line there says why). File failures are swallowed.
    void LogMessage(std::string_view text, bool warning = false, bool error = false);

    // The handler of exceptions that reached the event loop: a warning
    // "<message>. Exception has been logged." and the line
    // "<date time>: <message>" in the exception log.
    void LogException(std::string_view message);

    // Where entries also go (the main window's view); called after each
    // entry with its level and its (cleaned) text.
    std::function<void(Level level, const std::string& text)> OnEntry;

private:
    void WriteFileLines(std::string_view text, bool warning, bool error);
    // Sends one entry to the system log; the reason when it was refused.
    std::string SendToSyslog(const std::string& text, bool warning, bool error);
    bool ConnectSyslog(std::string& why);
    void CloseSyslog();

    Settings settings_;
    bool logToFile_ = true;
    int syslogFd_ = -1;
};

// One system-log datagram: "<priority>Mmm dd hh:mm:ss dvftpsrv[pid]: text"
// with the daemon facility and the level's severity.
std::string SyslogDatagram(MainLog::Level level, const QDateTime& when, long pid, std::string_view text);

// The text with every control character replaced by a blank, so that a text
// from a client can never start a line of its own in a log.
std::string CleanLogText(std::string_view text);

// The file-mode line of one entry (without its line end).
std::string MainLogFileLine(MainLog::Level level, std::string_view dateTime, std::string_view text);

// Appends text to a log file, creating it with mode 0640 when missing.
// Returns false when the file cannot be written.
bool AppendToLogFile(const std::string& path, std::string_view text);

// Appends lines to one log file at a time and keeps it open between them,
// so that a line costs a look at the name and a write. The file is opened
// anew when the name changes, and when the name no longer leads to the file
// held open (removed, renamed or replaced meanwhile), so no line goes to a
// file nobody can find.
class LogAppender {
public:
    LogAppender() = default;
    ~LogAppender();
    LogAppender(const LogAppender&) = delete;
    LogAppender& operator=(const LogAppender&) = delete;

    // Appends Text to the file, after Header when the file is created now.
    // False when the file cannot be written.
    bool Append(const std::string& path, std::string_view text, std::string_view header = {});
    void Close();

private:
    bool Open(const std::string& path, bool created);

    int fd_ = -1;
    std::string path_;
    unsigned long device_ = 0;
    unsigned long inode_ = 0;
};

}  // namespace parvex
