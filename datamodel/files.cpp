// File size, file time and sound helpers.
#include "datamodel/helpers.h"

#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvex {

namespace {

// Succeeds only when stat(2) does; a symbolic link is followed to its target.
bool StatPath(const std::string& path, struct stat& info) {
    return ::stat(path.c_str(), &info) == 0;
}

// The path of the first entry (in name order) of the folder whose name
// matches the mask; "" when none does.
std::string FirstMatchingEntry(const std::string& folder, const std::string& mask) {
    // An empty folder means the current directory. The returned path then stays relative, with no
    // "/" in front.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return {};
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && MatchesMask(name, mask)) names.push_back(name);
    }
    ::closedir(dir);
    if (names.empty()) return {};
    // readdir gives no fixed order, so the names are sorted bytewise and the choice does not
    // change between runs; for example, "B.log" comes before "a.log".
    std::sort(names.begin(), names.end());
    return (folder.empty() ? std::string() : folder + "/") + names.front();
}

}  // namespace

// Wildcards count only in the last part of the name. A missing file, a mask that matches nothing,
// or any exception all give 0, the same as an empty file.
int64_t FileSizeByName(std::string_view fileName) {
    try {
        std::string path = LocalPath(fileName);
        const std::string name = ExtractFileName(path);
        if (HasWildcards(name)) {
            const std::string folder = path.substr(0, path.size() - name.size());
            path = FirstMatchingEntry(folder.empty() ? folder : SetTrailingSlash(folder, false), name);
            if (path.empty()) return 0;
        }
        struct stat info {};
        return StatPath(path, info) ? int64_t(info.st_size) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

QDateTime FileDateTime(const struct stat& info) {
    // Whole milliseconds, with sub-millisecond parts dropped; for example, 5 s and 1,500,000 ns
    // gives 5001 ms.
    const qint64 msecs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(msecs).toLocalTime();
}

QDateTime GetFileDateTime(std::string_view fileName) {
    try {
        struct stat info {};
        if (StatPath(LocalPath(fileName), info)) return FileDateTime(info);
    } catch (const std::exception&) {
    }
    // When the file cannot be reached, the current time comes back, not a marker value.
    return QDateTime::currentDateTime();
}

void StampFileTime(std::string_view fileName, const QDateTime& when) {
    std::string path;
    try {
        path = LocalPath(fileName);
    } catch (const std::exception&) {
        return;
    }
    struct stat info {};
    if (!StatPath(path, info)) return;

    // File times are kept in two-second steps, as the stored time form has
    // them. Setting them by name never opens the file, so a FIFO or a file
    // in use cannot hold the caller up.
    const qint64 seconds = when.toSecsSinceEpoch();
    timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time unchanged; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    // Rounds down to an even second. The double modulo keeps this right for times before the
    // epoch: 7 becomes 6, and -3 becomes -4, because ((-3 % 2) + 2) % 2 is 1.
    times[1].tv_sec = time_t(seconds - (((seconds % 2) + 2) % 2));
    times[1].tv_nsec = 0;
    // With flags 0, a symbolic link is followed, so its target gets the stamp.
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        ReportError("Could not stamp local time of file: \"" + std::string(fileName) + "\"\n\n");
}

void PlaySoundFile(std::string_view fileName) {
    if (fileName.empty()) return;
    const QString file = QString::fromStdString(BackslashesToSlashes(fileName));
    // PARVEX_SOUND_PLAYER, when set, wins. Otherwise the first of pw-play, paplay and aplay found
    // on the PATH is used, and with none the call does nothing.
    QString player = qEnvironmentVariable("PARVEX_SOUND_PLAYER");
    if (player.isEmpty()) {
        for (const char* candidate : {"pw-play", "paplay", "aplay"}) {
            player = QStandardPaths::findExecutable(QString::fromLatin1(candidate));
            if (!player.isEmpty()) break;
        }
    }
    if (player.isEmpty()) return;
    QProcess process;
    process.setProgram(player);
    process.setArguments({file});
    // All three streams go to the null device, so the detached player cannot wait on or write into
    // the caller's terminal. startDetached returns without waiting for the sound to end.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.startDetached();
}

}  // namespace parvex
