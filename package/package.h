// Companion packages: download by anonymous FTP, verification and unpacking.
//
// A companion package is a zip file that a program fetches when a file it
// needs is missing. The package holds code that the programs later run, so
// nothing is unpacked unless its SHA-256 digest equals the one the
// administrator configured, and unpacking (unpack.h, run by the helper
// program PvxUnpack, so that the programs need no zip library) refuses any
// entry that could write outside the package's folder.
//
// Settings: section [Packages] of ParvexKeys.ini in the system folder (the
// file only the administrator can change):
//   FtpHost=host[:port]      where packages are fetched (port 21 by default)
//   PageURL=https://...      the page with download instructions
//   UserName=anonymous       the FTP login (default "anonymous")
//   Password=caller@         its password (default "caller@")
//   Passive=0                1: passive data connections (default: active)
//   SHA256.<file>=<hex>      the expected digest of each remote file, for
//                            example SHA256.pvrbrws.zip=9f86d0...
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace parvex {

// Status texts of a download.
inline constexpr const char* kStatusContacting = "Contacting Server...";
inline constexpr const char* kStatusConnecting = "Connecting...";
inline constexpr const char* kStatusConnected = "Connected...";
inline constexpr const char* kStatusDisconnected = "Disconnected...";
inline constexpr const char* kStatusTransferStart = "Starting transfer...";
inline constexpr const char* kStatusTransferEnd = "Terminating Transfer...";
inline constexpr const char* kPackageInstalled = "Your component has been successfully downloaded and installed.";

// The progress line: "N of SIZE bytes." when the size is known (above 0),
// else "N bytes.".
std::string DataProgressText(int64_t bytes, int64_t size);

struct PackageSettings {
    std::string FtpHost;
    std::string PageURL;
    std::string UserName = "anonymous";
    std::string Password = "caller@";
    bool Passive = false;
};

// The [Packages] settings; defaults where the file has none.
PackageSettings ReadPackageSettings();

// The expected SHA-256 digest of RemoteFile (64 lower-case hex digits), or ""
// with the reason in Problem: no digest configured, not a SHA-256 digest, or
// a settings file (or folder) that accounts other than the administrator's
// could change.
std::string ExpectedPackageDigest(const std::string& remoteFile, std::string& problem);

// The SHA-256 digest of a file in lower-case hex; "" when it cannot be read.
std::string FileSha256(const std::string& path);

// The helper program that unpacks a verified package (see unpack.h):
// PvxUnpack beside the running program, in the installation folder.
std::string UnpackProgramPath();

// Unpacks ZipFile into Folder by running Program with the arguments FOLDER
// ZIPFILE, and waits for it on the calling thread (a worker, never the
// event loop). When Cancelled turns true the program is ended (SIGTERM); it
// leaves Folder as it was unless it was already moving the files into place.
// Throws Exception with the program's own reason (its standard error) when
// it refuses the package, fails or cannot be started.
void RunUnpackProgram(const std::string& program, const std::string& zipFile, const std::string& folder,
                      const std::atomic<bool>& cancelled);

struct PackageRequest {
    std::string FtpHost;  // "host" or "host:port"
    std::string RemoteDir;
    std::string RemoteFile;
    std::string LocalZip;  // where the package is kept; it is unpacked into its folder
};

struct PackageOutcome {
    bool Installed = false;
    // False when the attempt ended before the login succeeded (no digest, no
    // connection, login refused): the caller's dialog stays open then.
    bool LoggedIn = false;
    bool Cancelled = false;
    std::string Error;
};

// Downloads and installs one package on a worker thread, which also waits
// for the unpacking program. Every callback runs on the loop: statuses in the
// order of the download, then OnFinished once. The package is written beside
// LocalZip and takes its name only after its digest matched; a failed,
// cancelled or mismatched download leaves nothing.
class TPackageInstaller : public QObject {
    Q_OBJECT
public:
    explicit TPackageInstaller(QObject* parent = nullptr);
    // A running download is cancelled; its callbacks no longer come.
    ~TPackageInstaller() override;

    // Throws Exception when a download runs already.
    void Start(const PackageRequest& request);
    // Ends the running download as soon as possible: nothing is unpacked
    // unless the unpacked files were already being moved into place.
    void Cancel();
    bool Busy() const { return job_ != nullptr; }
    // The size the server reported for the running download; 0 when unknown.
    int64_t Size() const { return size_; }

    std::function<void(const std::string& text)> OnStatus;
    // True when the data transfer starts, false when it ends.
    std::function<void(bool transferring)> OnTransfer;
    std::function<void(const PackageOutcome& outcome)> OnFinished;

    // The program that unpacks the package; "" is UnpackProgramPath().
    std::string UnpackProgram;

private:
    struct Job;  // one download, shared by the worker and this object
    void Finish(const PackageOutcome& outcome);

    std::shared_ptr<Job> job_;
    int64_t size_ = 0;
};

}  // namespace parvex
