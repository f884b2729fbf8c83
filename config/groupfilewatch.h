// Tells when the group file changes on disk, whoever changes it: the group
// editor of this utility, another copy of it, or the server's administration
// pages. The file is rewritten by renaming a new file over it, so its folder
// is watched too, and only a change of what the file holds counts.
#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

namespace parvex {

class GroupFileWatch : public QObject {
    Q_OBJECT
public:
    explicit GroupFileWatch(QObject* parent = nullptr);

    // Watches File from now on, taking what it holds now as known.
    void Watch(const QString& file);
    void Stop();

signals:
    // The file holds something else than when it was last seen.
    void Changed();

private:
    void Look();
    QByteArray Content() const;

    QFileSystemWatcher watcher_;
    QString file_;
    QByteArray known_;
};

}  // namespace parvex
