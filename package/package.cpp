/*
 * Downloads a companion package by FTP on a worker thread, checks its SHA-256 digest against the
 * one in the administrator-only settings file, and has a separate program unpack it. Start builds
 * a Job and runs it in the background. Install checks the request and digest, logs in, and has
 * Fetch ask for the size and download into a ".part" file. It then compares the digest, renames
 * the file to LocalZip and waits for the unpacking program. Every report from the worker reaches
 * the loop through Post. The shared cancelled flag is polled by curl's progress callback and by
 * the wait for the unpacking program.
 */
#include "package/package.h"

#include "datamodel/background.h"
#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "datamodel/netclients.h"
#include "datamodel/options.h"
#include "package/unpack.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QPointer>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn passes this process's environment on to the unpacking program.
extern char** environ;

namespace parvex {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Texts and settings
// ---------------------------------------------------------------------------

std::string DataProgressText(int64_t bytes, int64_t size) {
    // For example 512 bytes of 2048 gives "512 of 2048 bytes."; a size of 0 or below gives "512
    // bytes.".
    if (size > 0) return std::to_string(bytes) + " of " + std::to_string(size) + " bytes.";
    return std::to_string(bytes) + " bytes.";
}

namespace {

constexpr const char* kSection = "Packages";

// For example "pkg.zip" gives the key "SHA256.pkg.zip".
std::string DigestKey(const std::string& remoteFile) { return "SHA256." + remoteFile; }

// Only the administrator may change what decides whether code is installed:
// the owner is root or this program's own account, and nobody else may write.
bool AdminOnly(const std::string& path) {
    struct stat info {};
    // stat follows links; a path that cannot be examined counts as not administrator-only.
    if (::stat(path.c_str(), &info) != 0) return false;
    return (info.st_uid == 0 || info.st_uid == ::geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsHexDigest(const std::string& text) {
    // Only lower-case digits are accepted, so callers lower-case the text first.
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

PackageSettings ReadPackageSettings() {
    PackageSettings settings;
    const IniDocument ini = IniFile(KeySettingsFile()).Read();
    settings.FtpHost = ini.ReadString(kSection, "FtpHost", "");
    settings.PageURL = ini.ReadString(kSection, "PageURL", "");
    // The user name and password fall back to the struct's defaults; FtpHost and PageURL fall back
    // to "".
    settings.UserName = ini.ReadString(kSection, "UserName", settings.UserName);
    settings.Password = ini.ReadString(kSection, "Password", settings.Password);
    settings.Passive = ini.ReadBool(kSection, "Passive", false);
    return settings;
}

// The checks run in order, and the first one that fails sets Problem and returns "". A missing
// file gives the "no digest" message rather than an ownership complaint. Next, the file and its
// folder must be administrator-only, since an account that can write the folder can replace the
// file. Last, the value is read, trimmed, lower-cased and checked for form, so " 9F…" with spaces
// and capitals is accepted.
std::string ExpectedPackageDigest(const std::string& remoteFile, std::string& problem) {
    const std::string file = KeySettingsFile();
    const std::string where = "key " + DigestKey(remoteFile) + " in section [" + kSection + "] of " + file;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        problem = "No SHA-256 digest is configured for " + remoteFile + " (" + where + "); nothing is installed.";
        return {};
    }
    if (!AdminOnly(file) || !AdminOnly(SystemFolder())) {
        problem = file + " or its folder can be changed by other accounts than the administrator's; " +
                  "packages are not installed until only the administrator can write them.";
        return {};
    }
    const std::string digest = LowerCase(Trim(IniFile(file).ReadString(kSection, DigestKey(remoteFile), "")));
    if (digest.empty()) {
        problem = "No SHA-256 digest is configured for " + remoteFile + " (" + where + "); nothing is installed.";
        return {};
    }
    if (!IsHexDigest(digest)) {
        problem = "The digest configured for " + remoteFile + " (" + where + ") is not a SHA-256 digest of 64 hex digits.";
        return {};
    }
    return digest;
}

// Both failures give "", and an expected digest is never empty, so an unreadable file never
// matches.
std::string FileSha256(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return {};
    return hash.result().toHex().toStdString();
}

// ---------------------------------------------------------------------------
// Unpacking by the helper program
// ---------------------------------------------------------------------------

std::string UnpackProgramPath() { return QCoreApplication::applicationDirPath().toStdString() + "/PvxUnpack"; }

namespace {

// What the program may say about a failure; the rest is dropped.
constexpr size_t kMaxReason = 65536;

// Starts Program with Arguments, its standard input and output on
// /dev/null and its standard error on ErrorOutput, with the signals a fresh
// program has. Returns its process id; throws Exception when it cannot start.
pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments, int errorOutput) {
    // The file actions run in the child in order: standard input and output go to /dev/null, then
    // errorOutput is duplicated onto descriptor 2. dup2 clears close-on-exec on the copy, so the
    // pipe end survives only as the child's standard error.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errorOutput, 2);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t terminate;
    sigemptyset(&none);
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    // An empty mask and the default SIGTERM action let kill end the child even if this process
    // blocks or ignores SIGTERM; PvxUnpack then installs its own handler.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &terminate);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // posix_spawn takes char* pointers; the strings outlive the call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno.
    if (result != 0) throw Exception("Unable to start \"" + program + "\": " + std::strerror(result));
    return pid;
}

}  // namespace

void RunUnpackProgram(const std::string& program, const std::string& zipFile, const std::string& folder,
                      const std::atomic<bool>& cancelled) {
    // When already cancelled, no process is started.
    if (cancelled) throw Exception(kUnpackCancelled);
    int pipe[2];
    // O_CLOEXEC keeps both ends out of any program started meanwhile; the child keeps only its
    // dup2 copy.
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        throw Exception("Unable to start \"" + program + "\": " + std::strerror(errno));
    pid_t pid = 0;
    try {
        pid = Spawn(program, {folder, zipFile}, pipe[1]);
    } catch (...) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        // Both ends are closed so a failed start leaks no descriptors.
        throw;
    }
    ::close(pipe[1]);

    // Its reason comes on its standard error, which ends when the program
    // does; a cancel ends the program.
    std::string reason;
    // The child gets SIGTERM only once, however long it takes to end.
    bool terminated = false;
    for (;;) {
        if (cancelled && !terminated) {
            ::kill(pid, SIGTERM);
            terminated = true;
        }
        pollfd ready{pipe[0], POLLIN, 0};
        // The 100 ms timeout makes a cancel noticed even while the child writes nothing.
        const int events = ::poll(&ready, 1, 100);
        if (events == 0 || (events < 0 && errno == EINTR)) continue;
        // A poll error ends reading, but waitpid below still waits for the child.
        if (events < 0) break;
        char buffer[4096];
        const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // 0 means end of file: the child, the only writer left once this process closed its end,
        // has exited.
        if (got <= 0) break;
        // Past kMaxReason the data is still read and dropped, so the child never blocks on a full
        // pipe. The reason can exceed the limit by less than one buffer.
        if (reason.size() < kMaxReason) reason.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipe[0]);
    int status = 0;
    // Retried on EINTR; this also reaps the child.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Cancellation beats the child's own reason. Otherwise a non-empty reason beats the exit
    // status: PvxUnpack's usage line for exit code 2 is reported as it stands. A child killed by
    // signal 9 without output gives "... was ended by signal 9.".
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    if (cancelled) throw Exception(kUnpackCancelled);
    reason = Trim(reason);
    if (!reason.empty()) throw Exception(reason);
    if (WIFSIGNALED(status))
        throw Exception("\"" + program + "\" was ended by signal " + std::to_string(WTERMSIG(status)) + ".");
    throw Exception("\"" + program + "\" ended with exit code " + std::to_string(WEXITSTATUS(status)) + ".");
}

// ---------------------------------------------------------------------------
// Download
// ---------------------------------------------------------------------------

namespace {

struct CurlCloser {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCloser>;

// Progress lines at most this often, so that a fast download does not flood
// the loop.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr const char* kCancelled = "The download was cancelled.";

// "host" or "host:port"; a name that could change the meaning of the address
// is refused.
std::pair<std::string, int> SplitHost(const std::string& text) {
    std::string host = Trim(text);
    int port = 21;
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(':') == colon) {
        port = static_cast<int>(TextToInt(host.substr(colon + 1), -1));
        host.erase(colon);
        if (port < 1 || port > 65535) throw Exception("\"" + text + "\" is not a valid FTP host");
    }
    if (host.empty())
        throw Exception("No FTP host is configured for companion packages (key FtpHost in section [" +
                        std::string(kSection) + "] of " + KeySettingsFile() + ").");
    // Letters, digits, '.', '-' and '_' only, so nothing like '@', '/' or a space reaches the URL
    // built from the host.
    const bool valid = host.size() <= 255 && std::all_of(host.begin(), host.end(), [](char c) {
                           return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
                       });
    if (!valid) throw Exception("\"" + text + "\" is not a valid FTP host");
    return {host, port};
}

// RemoteFile must be a single name. LocalZip must name a file, since ".part" is appended to it and
// its folder is the unpack target.
void CheckRequest(const PackageRequest& request) {
    const std::string& remote = request.RemoteFile;
    if (remote.empty() || remote.find_first_of("/\\") != std::string::npos || remote == "." || remote == "..")
        throw Exception("\"" + remote + "\" is not a file name");
    if (request.LocalZip.empty() || request.LocalZip.back() == '/')
        throw Exception("\"" + request.LocalZip + "\" is not a file name");
}

std::string CurlError(CURL* curl, CURLcode result, const char* buffer) {
    long reply = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    // Curl's detailed message is preferred over the generic text for the code. A received FTP
    // reply is appended, for example " (server reply 550)".
    std::string message = *buffer ? buffer : curl_easy_strerror(result);
    if (reply > 0) message += " (server reply " + std::to_string(reply) + ")";
    return message;
}

// The package while it is downloaded: removed again unless it was kept.
struct PartialFile {
    std::string path;
    FILE* file = nullptr;
    bool keep = false;
    ~PartialFile() {
        if (file) std::fclose(file);
        // keep is set only after the rename, when the ".part" name no longer exists.
        if (!keep) ::unlink(path.c_str());
    }
};

}  // namespace

// One download. The worker runs Run(); what it reports reaches the loop
// through Post, which drops it when the installer has gone or moved on.
struct TPackageInstaller::Job : std::enable_shared_from_this<Job> {
    PackageRequest request;
    PackageSettings settings;
    std::string unpackProgram;
    // Becomes null when the installer is destroyed; Post then drops every report.
    QPointer<TPackageInstaller> owner;
    // Set by Cancel on the loop; read on the worker by the callbacks and the checks.
    std::atomic<bool> cancelled{false};

    void Run();

private:
    void Post(std::function<void(TPackageInstaller&)> call);
    void Status(const std::string& text);
    void Transfer(bool on);
    void ThrowIfCancelled() const {
        if (cancelled) throw Exception(kCancelled);
    }
    void Install(PackageOutcome& outcome);
    void Fetch(CURL* curl, const char* error, const std::string& url, PartialFile& partial);
    static int OnSocket(void* data, curl_socket_t, curlsocktype);
    static int OnProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static size_t OnData(char* bytes, size_t size, size_t count, void* data);

    // Worker state.
    bool connectingShown_ = false;
    // True only during the data transfer, so the login and size query show no byte counts.
    bool downloading_ = false;
    int64_t size_ = 0;
    int64_t received_ = 0;
    // Null outside the data transfer; OnData then discards what arrives.
    FILE* out_ = nullptr;
    // Starts at the clock's epoch so the first progress line comes at once.
    std::chrono::steady_clock::time_point lastProgress_{};
};

void TPackageInstaller::Job::Post(std::function<void(TPackageInstaller&)> call) {
    // The job is captured so it lives until the call runs. A report runs only while the installer
    // exists and still holds this job. Reports after Finish reset job_, or after a new Start, are
    // therefore dropped.
    PostToReceiver(QPointer<QObject>(owner.data()), [owner = owner, job = shared_from_this(), call = std::move(call)] {
        if (owner && owner->job_ == job) call(*owner);
    });
}

void TPackageInstaller::Job::Status(const std::string& text) {
    Post([text](TPackageInstaller& self) {
        if (self.OnStatus) self.OnStatus(text);
    });
}

void TPackageInstaller::Job::Transfer(bool on) {
    Post([on](TPackageInstaller& self) {
        if (self.OnTransfer) self.OnTransfer(on);
    });
}

int TPackageInstaller::Job::OnSocket(void* data, curl_socket_t, curlsocktype) {
    auto* job = static_cast<Job*>(data);
    // Curl calls this for each socket, and FTP opens more than one; only the first shows the
    // connecting status.
    if (!job->connectingShown_) {
        job->connectingShown_ = true;
        job->Status(kStatusConnecting);
    }
    return CURL_SOCKOPT_OK;
}

int TPackageInstaller::Job::OnProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* job = static_cast<Job*>(data);
    // Cancelling is noticed here during every curl transfer.
    if (job->cancelled) return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
    const auto now = std::chrono::steady_clock::now();
    // With callbacks every 10 ms, at most one line per 100 ms is posted.
    if (job->downloading_ && now - job->lastProgress_ >= kProgressInterval) {
        job->lastProgress_ = now;
        job->Status(DataProgressText(job->received_, job->size_));
    }
    return 0;
}

size_t TPackageInstaller::Job::OnData(char* bytes, size_t size, size_t count, void* data) {
    auto* job = static_cast<Job*>(data);
    if (!job->out_) return size * count;  // what the server says outside the download
    const size_t written = std::fwrite(bytes, size, count, job->out_);
    // fwrite counts items, so written times size is bytes. A short count makes curl fail the
    // transfer.
    job->received_ += static_cast<int64_t>(written * size);
    return written * size;  // short: the transfer fails with a write error
}

void TPackageInstaller::Job::Run() {
    PackageOutcome outcome;
    try {
        Install(outcome);
        // Set only when Install returned without throwing.
        outcome.Installed = true;
    } catch (const std::exception& e) {
        outcome.Error = e.what();
        // Read when the failure is caught, so any failure while the flag is set counts as
        // cancelled.
        outcome.Cancelled = cancelled;
    }
    // The only report that resets the installer's job_.
    Post([outcome](TPackageInstaller& self) { self.Finish(outcome); });
}

void TPackageInstaller::Job::Install(PackageOutcome& outcome) {
    // The request and the digest are checked before any connection, so a missing digest never
    // contacts the server and LoggedIn stays false.
    CheckRequest(request);
    std::string problem;
    const std::string digest = ExpectedPackageDigest(request.RemoteFile, problem);
    if (digest.empty()) throw Exception(problem);
    const auto [host, port] = SplitHost(request.FtpHost);
    ThrowIfCancelled();

    InitCurlOnce();
    CurlHandle curl(curl_easy_init());
    if (!curl) throw Exception("Could not start the FTP client");
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    // Only FTP URLs are allowed.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_USERNAME, settings.UserName.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, settings.Password.c_str());
    // "-" makes curl use an active data connection on the address of the control connection;
    // without it curl uses passive mode.
    if (!settings.Passive) curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
    // A single CWD to the whole folder, then the file command.
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // No signals for timeouts, which curl needs when running outside the main thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
    // A server that sends nothing for a minute has gone.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &Job::OnSocket);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, this);
    // Enables the progress callback, which is where a cancel takes effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Job::OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Job::OnData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);

    // Log in: the server's root folder, without a transfer.
    const std::string loginUrl = "ftp://" + host + ":" + std::to_string(port) + "/";
    curl_easy_setopt(c, CURLOPT_URL, loginUrl.c_str());
    // With no body, the root URL only logs in and lists nothing.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    const CURLcode login = curl_easy_perform(c);
    // A cancel aborts curl's transfer; its abort message is replaced by the cancel text.
    if (login != CURLE_OK) throw Exception(cancelled ? kCancelled : CurlError(c, login, error));
    Status(kStatusConnected);
    outcome.LoggedIn = true;

    // The partial file sits beside the package, for example "/opt/p/pkg.zip.part".
    PartialFile partial{request.LocalZip + ".part"};
    try {
        Fetch(c, error, FtpFileUrl(host, port, request.RemoteDir, request.RemoteFile), partial);
    } catch (...) {
        // The handle is freed, which logs out, before the status is shown. The rethrow lets
        // PartialFile delete the partial file.
        curl.reset();  // logs out
        Status(kStatusDisconnected);
        throw;
    }
    curl.reset();
    Status(kStatusDisconnected);
    // A cancel after the download still prevents the check, rename and unpacking.
    ThrowIfCancelled();

    // On a mismatch PartialFile deletes the download.
    if (FileSha256(partial.path) != digest)
        throw Exception("The package " + request.RemoteFile +
                        " does not match its expected SHA-256 digest; it was deleted and nothing was installed.");
    // A rename in the same folder gives the package its name in one step.
    if (::rename(partial.path.c_str(), request.LocalZip.c_str()) != 0)
        throw Exception("Unable to write \"" + request.LocalZip + "\": " + std::strerror(errno));
    partial.keep = true;
    // The package is unpacked into LocalZip's own folder; the zip file stays there.
    RunUnpackProgram(unpackProgram, request.LocalZip, fs::path(request.LocalZip).parent_path().string(), cancelled);
}

void TPackageInstaller::Job::Fetch(CURL* c, const char* error, const std::string& url, PartialFile& partial) {
    // The size first; a server that will not tell gives 0 (unknown).
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // NOBODY is still set from the login, so this asks only for the size.
    const CURLcode asked = curl_easy_perform(c);
    curl_off_t length = -1;
    // A missing file is left for the download to report. The length stays -1, which becomes 0
    // (unknown).
    if (asked == CURLE_OK)
        curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    else if (asked != CURLE_REMOTE_FILE_NOT_FOUND)  // the download itself tells whether the file exists
        throw Exception(cancelled ? kCancelled : CurlError(c, asked, error));
    size_ = std::max<int64_t>(length, 0);
    // The installer's Size() sees the value on the loop thread.
    Post([size = size_](TPackageInstaller& self) { self.size_ = size; });
    ThrowIfCancelled();

    const fs::path folder = fs::path(request.LocalZip).parent_path();
    std::error_code ignored;
    // Errors are ignored here; the open below reports a folder it cannot write.
    fs::create_directories(folder, ignored);
    // O_NOFOLLOW makes a link at the ".part" name fail instead of writing elsewhere; O_TRUNC
    // discards an older partial file.
    const int fd = ::open(partial.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || !(partial.file = ::fdopen(fd, "wb"))) {
        const std::string reason = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        throw Exception("Unable to write \"" + partial.path + "\": " + reason);
    }

    Transfer(true);
    Status(kStatusTransferStart);
    out_ = partial.file;
    // Now the file itself is transferred into out_.
    curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    downloading_ = true;
    const CURLcode result = curl_easy_perform(c);
    downloading_ = false;
    out_ = nullptr;
    // The final count is shown whatever the progress interval.
    Status(DataProgressText(received_, size_));
    Transfer(false);
    Status(kStatusTransferEnd);

    // fclose flushes the buffered data, so its failure is a write failure. A transfer error is
    // reported before it.
    const bool closed = std::fclose(partial.file) == 0;
    partial.file = nullptr;
    if (result != CURLE_OK) throw Exception(cancelled ? kCancelled : CurlError(c, result, error));
    if (!closed) throw Exception("Unable to write \"" + partial.path + "\": " + std::strerror(errno));
}

TPackageInstaller::TPackageInstaller(QObject* parent) : QObject(parent) {}

TPackageInstaller::~TPackageInstaller() { Cancel(); }

void TPackageInstaller::Start(const PackageRequest& request) {
    // Only one download at a time.
    if (job_) throw Exception("A package download is already running.");
    auto job = std::make_shared<Job>();
    job->request = request;
    // The settings are read afresh for each download.
    job->settings = ReadPackageSettings();
    job->unpackProgram = UnpackProgram.empty() ? UnpackProgramPath() : UnpackProgram;
    // owner and job_ are set before the worker starts, so its first report passes Post's check.
    job->owner = this;
    job_ = job;
    size_ = 0;
    RunInBackground([job] { job->Run(); });
    // The worker's reports are queued on the loop, so this one comes first.
    if (OnStatus) OnStatus(kStatusContacting);
}

void TPackageInstaller::Cancel() {
    // Only the flag is set; the job ends on its own, and Finish still arrives unless the installer
    // was destroyed.
    if (job_) job_->cancelled = true;
}

void TPackageInstaller::Finish(const PackageOutcome& outcome) {
    // job_ is reset before OnFinished, so the callback can start another download.
    job_.reset();
    if (OnFinished) OnFinished(outcome);
}

}  // namespace parvex
