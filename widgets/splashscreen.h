// The start-up splash: the product name and the running program's version,
// shown while the server or the utility starts. It stays above other
// windows, so it steps aside for every question and message (SplashPause),
// and a click on it closes it.
#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace parvex {

class TfrmSplashScreen : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSplashScreen(QWidget* parent = nullptr);

    QLabel* lblVersion = nullptr;
    QLabel* lblVersionNumber = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    // A click closes the splash: it never stands in the user's way.
    void mousePressEvent(QMouseEvent* event) override;
};

// Hides the splash while it lives, so that a question or message opened
// meanwhile is never covered; the splash comes back afterwards when it is
// still wanted. Pauses may nest.
class SplashPause {
public:
    SplashPause();
    ~SplashPause();
    SplashPause(const SplashPause&) = delete;
    SplashPause& operator=(const SplashPause&) = delete;

private:
    QPointer<TfrmSplashScreen> hidden_;
};

// The version the splash shows: the application's own when the program set
// one, else the version of this build.
QString ProgramVersion();

// Creates and shows the splash, centred on the screen (once; a second call
// keeps the first splash). Does nothing in a headless program.
void ShowSplashScreen();
// Closes the splash when there is one; it is freed by the loop.
void HideSplashScreen();
// The splash while it is shown, else null.
TfrmSplashScreen* SplashScreen();

}  // namespace parvex
