#include "package/package.h"

#include "datamodel/background.h"
#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "datamodel/netclients.h"
#include "datamodel/options.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPointer>

#include <curl/curl.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvex {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Texts and settings
// ---------------------------------------------------------------------------

std::string DataProgressText(int64_t bytes, int64_t size) {
    if (size > 0) return std::to_string(bytes) + " of " + std::to_string(size) + " bytes.";
    return std::to_string(bytes) + " bytes.";
}

namespace {

constexpr const char* kSection = "Packages";

std::string DigestKey(const std::string& remoteFile) { return "SHA256." + remoteFile; }

// Only the administrator may change what decides whether code is installed:
// the owner is root or this program's own account, and nobody else may write.
bool AdminOnly(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    return (info.st_uid == 0 || info.st_uid == ::geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsHexDigest(const std::string& text) {
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

PackageSettings ReadPackageSettings() {
    PackageSettings settings;
    const IniDocument ini = IniFile(KeySettingsFile()).Read();
    settings.FtpHost = ini.ReadString(kSection, "FtpHost", "");
    settings.PageURL = ini.ReadString(kSection, "PageURL", "");
    settings.UserName = ini.ReadString(kSection, "UserName", settings.UserName);
    settings.Password = ini.ReadString(kSection, "Password", settings.Password);
    settings.Passive = ini.ReadBool(kSection, "Passive", false);
    return settings;
}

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

std::string FileSha256(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return {};
    return hash.result().toHex().toStdString();
}

// ---------------------------------------------------------------------------
// Unpacking
// ---------------------------------------------------------------------------

std::string RefusedEntryName(std::string_view name) {
    std::string path = ReplaceChar(name, '\\', '/');
    if (path.empty()) return "an empty name";
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F) return "a control character in its name";
    if (path.front() == '/' || IsDriveSpec(path.substr(0, 2))) return "an absolute name";
    if (path.back() == '/') path.pop_back();  // a folder entry
    for (int i = 1; i <= CountFields(path, '/'); ++i) {
        const std::string step = GetField(path, i, '/');
        if (step.empty()) return "an empty step in its name";
        if (step == "..") return "a \"..\" step in its name";
        if (step == ".") return "a \".\" step in its name";
    }
    return {};
}

namespace {

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

struct Entry {
    zip_uint64_t index = 0;
    std::string path;  // relative, '/'-separated, without a trailing '/'
    bool folder = false;
    bool executable = false;
};

std::string ShownName(std::string_view name) {
    std::string shown;
    for (unsigned char c : name) shown += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    return "\"" + shown + "\"";
}

std::vector<Entry> ListEntries(zip_t* archive) {
    std::vector<Entry> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Names not marked as UTF-8 are read as code page 437, which shows
        // control characters as symbols: the stored bytes are checked too.
        const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        const char* guessed = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
        if (!raw || !guessed) throw Exception(std::string("The package is damaged: ") + zip_strerror(archive));
        std::string name = raw;
        std::string refused = RefusedEntryName(name);
        if (refused.empty()) {
            name = guessed;
            refused = RefusedEntryName(name);
        }
        if (!refused.empty())
            throw Exception("The package holds the entry " + ShownName(name) + " with " + refused + "; nothing is installed.");

        Entry entry;
        entry.index = index;
        entry.path = ReplaceChar(name, '\\', '/');
        entry.folder = entry.path.back() == '/';
        if (entry.folder) entry.path.pop_back();

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            const mode_t mode = attributes >> 16;
            const mode_t type = mode & S_IFMT;
            if (type == S_IFLNK)
                throw Exception("The package holds the entry " + ShownName(name) + ", a symbolic link; nothing is installed.");
            if (type == S_IFDIR)
                entry.folder = true;
            else if (type != 0 && type != S_IFREG)
                throw Exception("The package holds the entry " + ShownName(name) + ", a special file; nothing is installed.");
            entry.executable = (mode & S_IXUSR) != 0;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// What Path (relative to Root) is now: missing, a real folder, or anything
// else (a file, a link, a device).
enum class Found { Nothing, Folder, Other, RegularOrLink };

Found Look(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return Found::Nothing;
    if (S_ISDIR(info.st_mode)) return Found::Folder;
    if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return Found::RegularOrLink;
    return Found::Other;
}

// Every folder on the way from Root to Relative must be a real folder (no
// link can lead the files elsewhere); missing ones are made when Make is set.
void CheckFolders(const std::string& root, const std::string& relative, bool make) {
    std::string path = root;
    for (int i = 1; i <= CountFields(relative, '/'); ++i) {
        path += "/" + GetField(relative, i, '/');
        switch (Look(path)) {
        case Found::Folder: break;
        case Found::Nothing:
            if (make && ::mkdir(path.c_str(), 0755) != 0 && Look(path) != Found::Folder)
                throw Exception("Unable to create the folder \"" + path + "\": " + std::strerror(errno));
            break;
        default:
            throw Exception("\"" + path + "\" is in the way of the package's folders; nothing is installed.");
        }
    }
}

std::string Parent(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// The package must fit into Folder before anything is written.
void CheckDestination(const std::string& folder, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        CheckFolders(folder, entry.folder ? entry.path : Parent(entry.path), false);
        if (!entry.folder) {
            const Found found = Look(folder + "/" + entry.path);
            if (found == Found::Folder || found == Found::Other)
                throw Exception("\"" + folder + "/" + entry.path + "\" is in the way of the package's files; nothing is installed.");
        }
    }
}

void ExtractFile(zip_t* archive, const Entry& entry, const std::string& target, const std::atomic<bool>* cancelled) {
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive, entry.index, 0));
    if (!in) throw Exception("Unable to read " + ShownName(entry.path) + " from the package: " + zip_strerror(archive));
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                           entry.executable ? 0755 : 0644);
    if (out < 0) throw Exception("Unable to write \"" + target + "\": " + std::strerror(errno));
    std::vector<char> buffer(65536);
    std::string failure;
    for (;;) {
        if (cancelled && *cancelled) {
            failure = "Unpacking was cancelled.";
            break;
        }
        const zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
        if (got < 0) {  // damaged data or a wrong checksum
            failure = "Unable to read " + ShownName(entry.path) + " from the package: " + zip_file_strerror(in.get());
            break;
        }
        if (got == 0) break;
        for (zip_int64_t written = 0; written < got && failure.empty();) {
            const ssize_t n = ::write(out, buffer.data() + written, static_cast<size_t>(got - written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) failure = "Unable to write \"" + target + "\": " + std::strerror(errno);
            else written += n;
        }
        if (!failure.empty()) break;
    }
    if (::close(out) != 0 && failure.empty()) failure = "Unable to write \"" + target + "\": " + std::strerror(errno);
    if (!failure.empty()) throw Exception(failure);
}

// Removes the temporary folder with whatever is left in it.
struct TemporaryFolder {
    std::string path;
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

}  // namespace

void UnpackPackage(const std::string& zipFile, const std::string& folder, const std::atomic<bool>* cancelled) {
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(zipFile.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        zip_error_t details;
        zip_error_init_with_code(&details, error);
        const std::string reason = zip_error_strerror(&details);
        zip_error_fini(&details);
        throw Exception("Unable to open the package \"" + zipFile + "\": " + reason);
    }
    const std::vector<Entry> entries = ListEntries(archive.get());
    CheckDestination(folder, entries);

    TemporaryFolder temporary;
    std::string pattern = folder + "/.parvex-unpack-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw Exception("Unable to create a temporary folder in \"" + folder + "\": " + std::strerror(errno));
    temporary.path = pattern;

    for (const Entry& entry : entries) {
        CheckFolders(temporary.path, entry.folder ? entry.path : Parent(entry.path), true);
        if (!entry.folder) ExtractFile(archive.get(), entry, temporary.path + "/" + entry.path, cancelled);
    }
    if (cancelled && *cancelled) throw Exception("Unpacking was cancelled.");

    // Everything is unpacked: move it into place.
    for (const Entry& entry : entries) {
        CheckFolders(folder, entry.folder ? entry.path : Parent(entry.path), true);
        if (entry.folder) continue;
        const std::string target = folder + "/" + entry.path;
        if (::rename((temporary.path + "/" + entry.path).c_str(), target.c_str()) != 0)
            throw Exception("Unable to install \"" + target + "\": " + std::strerror(errno));
    }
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
    const bool valid = host.size() <= 255 && std::all_of(host.begin(), host.end(), [](char c) {
                           return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
                       });
    if (!valid) throw Exception("\"" + text + "\" is not a valid FTP host");
    return {host, port};
}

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
        if (!keep) ::unlink(path.c_str());
    }
};

}  // namespace

// One download. The worker runs Run(); what it reports reaches the loop
// through Post, which drops it when the installer has gone or moved on.
struct TPackageInstaller::Job : std::enable_shared_from_this<Job> {
    PackageRequest request;
    PackageSettings settings;
    QPointer<TPackageInstaller> owner;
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
    bool downloading_ = false;
    int64_t size_ = 0;
    int64_t received_ = 0;
    FILE* out_ = nullptr;
    std::chrono::steady_clock::time_point lastProgress_{};
};

void TPackageInstaller::Job::Post(std::function<void(TPackageInstaller&)> call) {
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
    if (!job->connectingShown_) {
        job->connectingShown_ = true;
        job->Status(kStatusConnecting);
    }
    return CURL_SOCKOPT_OK;
}

int TPackageInstaller::Job::OnProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* job = static_cast<Job*>(data);
    if (job->cancelled) return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
    const auto now = std::chrono::steady_clock::now();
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
    job->received_ += static_cast<int64_t>(written * size);
    return written * size;  // short: the transfer fails with a write error
}

void TPackageInstaller::Job::Run() {
    PackageOutcome outcome;
    try {
        Install(outcome);
        outcome.Installed = true;
    } catch (const std::exception& e) {
        outcome.Error = e.what();
        outcome.Cancelled = cancelled;
    }
    Post([outcome](TPackageInstaller& self) { self.Finish(outcome); });
}

void TPackageInstaller::Job::Install(PackageOutcome& outcome) {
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
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_USERNAME, settings.UserName.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, settings.Password.c_str());
    if (!settings.Passive) curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
    // A server that sends nothing for a minute has gone.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &Job::OnSocket);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Job::OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Job::OnData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);

    // Log in: the server's root folder, without a transfer.
    const std::string loginUrl = "ftp://" + host + ":" + std::to_string(port) + "/";
    curl_easy_setopt(c, CURLOPT_URL, loginUrl.c_str());
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    const CURLcode login = curl_easy_perform(c);
    if (login != CURLE_OK) throw Exception(cancelled ? kCancelled : CurlError(c, login, error));
    Status(kStatusConnected);
    outcome.LoggedIn = true;

    PartialFile partial{request.LocalZip + ".part"};
    try {
        Fetch(c, error, FtpFileUrl(host, port, request.RemoteDir, request.RemoteFile), partial);
    } catch (...) {
        curl.reset();  // logs out
        Status(kStatusDisconnected);
        throw;
    }
    curl.reset();
    Status(kStatusDisconnected);
    ThrowIfCancelled();

    if (FileSha256(partial.path) != digest)
        throw Exception("The package " + request.RemoteFile +
                        " does not match its expected SHA-256 digest; it was deleted and nothing was installed.");
    if (::rename(partial.path.c_str(), request.LocalZip.c_str()) != 0)
        throw Exception("Unable to write \"" + request.LocalZip + "\": " + std::strerror(errno));
    partial.keep = true;
    UnpackPackage(request.LocalZip, fs::path(request.LocalZip).parent_path().string(), &cancelled);
}

void TPackageInstaller::Job::Fetch(CURL* c, const char* error, const std::string& url, PartialFile& partial) {
    // The size first; a server that will not tell gives 0 (unknown).
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    const CURLcode asked = curl_easy_perform(c);
    curl_off_t length = -1;
    if (asked == CURLE_OK)
        curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    else if (asked != CURLE_REMOTE_FILE_NOT_FOUND)  // the download itself tells whether the file exists
        throw Exception(cancelled ? kCancelled : CurlError(c, asked, error));
    size_ = std::max<int64_t>(length, 0);
    Post([size = size_](TPackageInstaller& self) { self.size_ = size; });
    ThrowIfCancelled();

    const fs::path folder = fs::path(request.LocalZip).parent_path();
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const int fd = ::open(partial.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || !(partial.file = ::fdopen(fd, "wb"))) {
        const std::string reason = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        throw Exception("Unable to write \"" + partial.path + "\": " + reason);
    }

    Transfer(true);
    Status(kStatusTransferStart);
    out_ = partial.file;
    curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    downloading_ = true;
    const CURLcode result = curl_easy_perform(c);
    downloading_ = false;
    out_ = nullptr;
    Status(DataProgressText(received_, size_));
    Transfer(false);
    Status(kStatusTransferEnd);

    const bool closed = std::fclose(partial.file) == 0;
    partial.file = nullptr;
    if (result != CURLE_OK) throw Exception(cancelled ? kCancelled : CurlError(c, result, error));
    if (!closed) throw Exception("Unable to write \"" + partial.path + "\": " + std::strerror(errno));
}

TPackageInstaller::TPackageInstaller(QObject* parent) : QObject(parent) {}

TPackageInstaller::~TPackageInstaller() { Cancel(); }

void TPackageInstaller::Start(const PackageRequest& request) {
    if (job_) throw Exception("A package download is already running.");
    auto job = std::make_shared<Job>();
    job->request = request;
    job->settings = ReadPackageSettings();
    job->owner = this;
    job_ = job;
    size_ = 0;
    RunInBackground([job] { job->Run(); });
    // The worker's reports are queued on the loop, so this one comes first.
    if (OnStatus) OnStatus(kStatusContacting);
}

void TPackageInstaller::Cancel() {
    if (job_) job_->cancelled = true;
}

void TPackageInstaller::Finish(const PackageOutcome& outcome) {
    job_.reset();
    if (OnFinished) OnFinished(outcome);
}

}  // namespace parvex
