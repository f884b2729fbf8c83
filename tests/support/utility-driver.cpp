// Drives the configuration utility's real main window, offscreen, against
// the installation of $PARVEX_ETC and the server that runs there, for the
// end-to-end tests:
//
//   utility-driver account LOGIN NEWPASSWORD GROUP RIGHTBOX
//
// opens the Users page, edits LOGIN and types NEWPASSWORD, opens the group
// editor from the page and ticks the check box RIGHTBOX (cbxCanWrite...) of
// GROUP, saves the account, goes back to the control board and closes the
// utility. Every step finds its control by name, as the administrator's
// clicks do. Questions are answered Yes; they and the errors shown are
// printed on standard error. Exits with 0 when every step was done, 1 with
// the step that failed.
//
//   utility-driver new LOGIN PASSWORD
//
// makes the account LOGIN on the Users page with New, as it is proposed,
// typing only its login and password and choosing profile 1 in the profile
// dialog; before OK it prints, one line each on standard output, what the
// page shows of every right box: "cbxCanRead=1" (ticked), "=0" (not) or
// "=hidden" (on a tab the page does not show).
//
//   utility-driver start PROFILE
//
// chooses PROFILE in the profile selector and clicks Start on the control
// board once the board offers it; ends when the board shows the profile
// serving or the utility has shown an error (printed on standard error, and
// the exit code is 1).
#include "config/gui/groups.h"
#include "config/gui/selectdialogs.h"
#include "config/gui/servermain.h"
#include "config/mainmodel.h"
#include "datamodel/options.h"
#include "link/questions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

using namespace parvex;

namespace {

class AnsweringYes : public Questions {
public:
    bool AskYesNo(QWidget*, const QString&, const QString& text) override { return Say("question", text, true); }
    void ShowError(QWidget*, const QString&, const QString& text) override {
        Say("error", text, false);
        ++errors;
    }
    int errors = 0;

private:
    static bool Say(const char* kind, const QString& text, bool answer) {
        std::fprintf(stderr, "utility-driver: %s: %s\n", kind, text.toLocal8Bit().constData());
        return answer;
    }
};

template <class T>
T* Find(QWidget* form, const char* name) {
    T* found = form->findChild<T*>(name);
    if (!found) throw std::runtime_error(std::string("no control ") + name);
    return found;
}

void Click(QWidget* form, const char* name) {
    auto* button = Find<QAbstractButton>(form, name);
    if (!button->isEnabled()) throw std::runtime_error(std::string(name) + " is disabled");
    button->click();
}

void SelectRow(QWidget* form, const char* list, const QString& text) {
    auto* rows = Find<QListWidget>(form, list);
    const QList<QListWidgetItem*> found = rows->findItems(text, Qt::MatchExactly);
    if (found.isEmpty()) throw std::runtime_error("no row " + text.toStdString() + " in " + list);
    rows->setCurrentItem(found.first());
}

struct Script {
    QString command, login, password, group;
    std::string rightBox;
};

// A modal dialog of type T (What names it in a failure) runs from the page:
// Act drives it from the event loop once it shows. A dialog Act fails in is
// rejected.
template <class T>
void DriveWhenShown(const char* what, const std::function<void(T*)>& act, std::string& failure) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, what, act, &failure] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        try {
            act(dialog);
        } catch (const std::exception& e) {
            failure = std::string(what) + ": " + e.what();
            dialog->reject();
        }
    });
    timer->start();
}

// The right boxes, as the permission string orders them, and the other three.
const char* const kRightBoxes[] = {"cbxCanZip", "cbxCanUnzip", "cbxCanCopy", "cbxCanExec", "cbxCanChangePAss",
                                   "cbxCanRead", "cbxCanWrite", "cbxCanMkd", "cbxCanDele", "cbxCanRmd",
                                   "cbxMultiple", "cbxHidden", "cbxSystem"};

void NewAccount(TfrmServerMain& window, const Script& script) {
    Click(&window, "btnBarUsers");
    QWidget* page = Find<QWidget>(&window, "frmUsers");
    Click(page, "btnNew");
    Find<QLineEdit>(page, "edtLogin")->setText(script.login);
    Find<QLineEdit>(page, "edtPassword")->setText(script.password);
    std::string failure;
    DriveWhenShown<TfrmSelProfiles>(
        "profile selection",
        [](TfrmSelProfiles* dialog) {
            Find<QListWidget>(dialog, "clbProfiles")->item(0)->setCheckState(Qt::Checked);
            Click(dialog, "btnOk");
        },
        failure);
    Click(page, "btnProfiles");
    if (!failure.empty()) throw std::runtime_error(failure);
    auto* tabs = Find<QTabWidget>(page, "pcUser");
    for (const char* name : kRightBoxes) {
        auto* box = Find<QCheckBox>(page, name);
        const bool onShownTab = tabs->isTabVisible(tabs->indexOf(box->parentWidget()));
        std::printf("%s=%s\n", name, !onShownTab ? "hidden" : box->isChecked() ? "1" : "0");
    }
    std::fflush(stdout);
    Click(page, "btnOk");
    if (Find<QWidget>(page, "pnlEdit")->isVisible()) throw std::runtime_error("the account was not saved");
    Click(&window, "btnBarControl");
}

void EditAccount(TfrmServerMain& window, const Script& script) {
    Click(&window, "btnBarUsers");
    QWidget* page = Find<QWidget>(&window, "frmUsers");
    SelectRow(page, "lbUsers", script.login);
    Click(page, "btnEdit");
    Find<QLineEdit>(page, "edtPassword")->setText(script.password);
    std::string failure;
    // The group editor runs modally from the Users page.
    DriveWhenShown<TfrmGroups>(
        "group editor",
        [script](TfrmGroups* editor) {
            SelectRow(editor, "lbGroups", script.group);
            Click(editor, "btnEdit");
            Find<QTabWidget>(editor, "pcGroup")->setCurrentWidget(Find<QWidget>(editor, "tsRights"));
            Find<QCheckBox>(editor, script.rightBox.c_str())->setChecked(true);
            Click(editor, "btnOk");
            if (Find<QWidget>(editor, "pnlEdit")->isVisible()) throw std::runtime_error("the group was not saved");
            editor->accept();
        },
        failure);
    Click(page, "SpeedButton1");
    if (!failure.empty()) throw std::runtime_error(failure);
    Click(page, "btnOk");
    if (Find<QWidget>(page, "pnlEdit")->isVisible()) throw std::runtime_error("the account was not saved");
    Click(&window, "btnBarControl");
}

// Runs Step every 50 ms until it returns true; Then follows. Past the
// deadline (which only a fault reaches) the driver fails.
void Repeat(QWidget* context, QDeadlineTimer deadline, const char* what, std::function<bool()> step,
            std::function<void()> then) {
    auto* timer = new QTimer(context);
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, context, [=] {
        try {
            if (!step()) {
                if (!deadline.hasExpired()) return;
                throw std::runtime_error(std::string("gave up waiting for ") + what);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "utility-driver: %s\n", e.what());
            timer->stop();
            QCoreApplication::exit(1);
            return;
        }
        timer->stop();
        timer->deleteLater();
        then();
    });
    timer->start();
}

void StartProfile(TfrmServerMain& window, int profile, const AnsweringYes& questions, std::function<void()> done) {
    auto* selector = Find<QComboBox>(&window, "cbxProfiles");
    if (profile < 1 || profile > selector->count()) throw std::runtime_error("no such profile in the selector");
    selector->setCurrentIndex(profile - 1);
    emit selector->activated(profile - 1);
    const QDeadlineTimer deadline(120000);
    Repeat(
        &window, deadline, "the Start button", [&window] { return Find<QAbstractButton>(&window, "btnStart")->isEnabled(); },
        [&window, &questions, deadline, done] {
            Click(&window, "btnStart");
            Repeat(
                &window, deadline, "the start's outcome",
                [&window, &questions] {
                    return questions.errors > 0 || Find<QAbstractButton>(&window, "btnStop")->isEnabled();
                },
                done);
        });
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QCoreApplication::arguments();
    const bool edit = args.size() == 6 && args[1] == "account";
    const bool start = args.size() == 3 && args[1] == "start";
    if (!edit && !start && !(args.size() == 4 && args[1] == "new")) {
        std::fprintf(stderr, "usage: utility-driver account LOGIN NEWPASSWORD GROUP RIGHTBOX\n"
                             "       utility-driver new LOGIN PASSWORD\n"
                             "       utility-driver start PROFILE\n");
        return 2;
    }
    const Script script{args[1], args[2], start ? QString() : args[3], edit ? args[4] : QString(),
                        edit ? args[5].toStdString() : ""};
    LoadStartupValues();

    AnsweringYes questions;
    TfrmServerMain window(questions);
    window.show();
    int result = 0;
    QObject::connect(&window, &TfrmServerMain::CloseFinished, &app, [&result, &questions] {
        QCoreApplication::exit(questions.errors ? 1 : result);
    });
    // The steps start from the event loop, once the start-up has asked for
    // the server, as the administrator's first click would.
    QObject::connect(&window.Model(), &ServerMainModel::StartUpFinished, &window, [&window, &script, &result,
                                                                                   &questions] {
        QTimer::singleShot(0, &window, [&window, &script, &result, &questions] {
            try {
                if (script.command == "start") {
                    StartProfile(window, script.login.toInt(), questions, [&window] { window.close(); });
                    return;
                }
                if (script.command == "new")
                    NewAccount(window, script);
                else
                    EditAccount(window, script);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "utility-driver: %s\n", e.what());
                result = 1;
            }
            window.close();
        });
    });
    QTimer::singleShot(0, &window, [&window] { window.StartUp({}); });
    return app.exec();
}
