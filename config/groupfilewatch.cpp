/*
 * Keeps the bytes the watched file held when last seen and compares them whenever the file or its
 * folder reports a change, emitting Changed only when they differ. Watch calls Stop first, so the
 * paths of an earlier file are dropped.
 */
#include "config/groupfilewatch.h"

#include <QFile>
#include <QFileInfo>

namespace parvex {

GroupFileWatch::GroupFileWatch(QObject* parent) : QObject(parent) {
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &GroupFileWatch::Look);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &GroupFileWatch::Look);
}

void GroupFileWatch::Watch(const QString& file) {
    Stop();
    file_ = file;
    if (file_.isEmpty()) return;
    // This read sets the baseline, so only a later change of content emits Changed.
    known_ = Content();
    watcher_.addPath(QFileInfo(file_).absolutePath());
    // A missing file cannot be watched; its creation shows up through the folder, and Look then
    // adds it.
    if (QFileInfo::exists(file_)) watcher_.addPath(file_);
}

void GroupFileWatch::Stop() {
    if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
    file_.clear();
    known_.clear();
}

QByteArray GroupFileWatch::Content() const {
    QFile file(file_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void GroupFileWatch::Look() {
    if (file_.isEmpty()) return;
    // A file renamed over the old one is a new file: watched anew.
    watcher_.removePath(file_);
    if (QFileInfo::exists(file_)) watcher_.addPath(file_);
    const QByteArray now = Content();
    if (now == known_) return;
    known_ = now;
    emit Changed();
}

}  // namespace parvex
