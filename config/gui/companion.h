// The utility's calls of the shared start-up splash and companion-package
// dialog. They go through these hooks, which the program wires to the shared
// windows; unwired, the splash shows nothing and a missing package is told
// in a plain message.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace parvex {

class Questions;

struct MissingComponent {
    QString title;
    QString text;
    QString ftpHost;
    QString remoteDir;
    QString remoteFile;
    QString localZip;
    QString pageUrl;
};

struct CompanionHooks {
    std::function<void()> showSplash;
    std::function<void()> hideSplash;
    // Offers to fetch a package that is installed separately; returns when
    // the dialog is closed.
    std::function<void(QWidget* parent, const MissingComponent& component)> showMissingComponent;
};

// The hooks the program installed (all empty at first).
CompanionHooks& Companions();

void ShowSplashScreen();
void HideSplashScreen();
// The dialog when a hook is installed, else the component's text in an
// information message.
void ShowMissingComponent(QWidget* parent, Questions& questions, const MissingComponent& component);

}  // namespace parvex
