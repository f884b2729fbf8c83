// The tray monitor's desktop (trayservices.h): detached programs, the user's
// browser, the configuration utility's local control socket and the
// "Select Profile" dialog.
#pragma once

#include "tray/trayservices.h"

#include <QObject>

#include <functional>

namespace parvex {

class Questions;

class DesktopServices : public QObject, public TrayDesktop {
    Q_OBJECT
public:
    // Milliseconds the utility has to answer a local command.
    static constexpr int kLocalCommandTimeoutMs = 1000;

    explicit DesktopServices(QObject* parent = nullptr);

    bool StartProgram(const QString& program, const QStringList& arguments) override;
    bool OpenUrl(const QUrl& url) override;
    QString OpenUrlProblem() const override;
    void UtilityCommand(const QString& command, LocalAnswer done) override;
    // Without a choice to make (one row or none) there is no dialog: the
    // answer is 0, or -1 without rows.
    void ChooseProfile(const QStringList& rows, std::function<void(int index)> done) override;
};

// Bringing up the notification area's question: whether the program can
// live there at all.

// What the monitor says where the desktop shows no notification-area icons.
inline constexpr const char* kNoNotificationArea =
    "The desktop has no notification area (system tray): the Parvex tray monitor has nowhere to show its icon "
    "and ends.";

// True when the desktop has a notification area (Available). Otherwise the
// monitor says so on standard error and, where a display exists, in an error
// box, and the answer is false.
bool EnsureNotificationArea(const std::function<bool()>& available, bool displayExists,
                            const std::function<void(const QString& line)>& toStandardError, Questions& boxes);

// The application runs on a real display (not the offscreen or minimal
// platform of tests and scripts).
bool DisplayExists();

// Why the desktop opened nothing: on Platform (the Qt platform's name), with
// the opener program found (Opener, empty when there is none).
QString OpenUrlProblemText(const QString& platform, bool displayExists, const QString& opener);

}  // namespace parvex
