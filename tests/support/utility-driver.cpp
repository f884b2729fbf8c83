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
//
//   utility-driver board
//
// takes commands from standard input, one a line, once the start-up is
// over, and answers each on standard output with a line "ok <command>..."
// or "failed <command>: <why>"; what the utility shows meanwhile is printed
// there too, as "shown: <text>" (line breaks as " / "). Questions are
// answered Yes. The commands:
//   select N          fills the profile selector again (a profile added to
//                     the profiles file) and chooses profile N
//   click NAME        clicks the enabled button NAME of the window
//   state             "ok state <lblState> start=<0|1> stop=<0|1>"
//   wait-state TEXT   waits until the board's lblState reads TEXT, then
//                     answers as state
//   wait-message TEXT waits until the board's lblMessage (what went wrong
//                     last; line breaks as " / ") reads TEXT, which may be
//                     empty; "ok message TEXT"
//   wait-reason TEXT  the same for lblReason (why the profile a Start or
//                     Restart left idle does not serve); "ok reason TEXT"
//   type NAME TEXT    types TEXT into the one-line field NAME in place of
//                     its text, key by key, and presses Return
//   items NAME        "ok items A | B ...": the items of the list NAME
//   shot FILE         saves a picture of the window
//   quit              closes the utility (exit code 0)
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
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QListWidget>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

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
    // Each text also goes to standard output, on one line.
    bool echo = false;

private:
    bool Say(const char* kind, const QString& text, bool answer) const {
        std::fprintf(stderr, "utility-driver: %s: %s\n", kind, text.toLocal8Bit().constData());
        if (echo) {
            std::printf("shown: %s\n", QString(text).replace('\n', " / ").toLocal8Bit().constData());
            std::fflush(stdout);
        }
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

// The commands of "utility-driver board", read from standard input and
// carried out one after the other.
class BoardScript : public QObject {
public:
    explicit BoardScript(TfrmServerMain& window) : window_(window), input_(0, QSocketNotifier::Read) {
        connect(&input_, &QSocketNotifier::activated, this, [this] { ReadInput(); });
    }

private:
    void ReadInput() {
        char chunk[4096];
        const ssize_t got = ::read(0, chunk, sizeof chunk);
        if (got <= 0) {
            // The test went away: so does the utility.
            input_.setEnabled(false);
            pending_.push_back("quit");
        } else {
            buffer_.append(chunk, got);
        }
        for (qsizetype end; (end = buffer_.indexOf('\n')) >= 0; buffer_.remove(0, end + 1))
            pending_.push_back(QString::fromUtf8(buffer_.left(end)).trimmed());
        Next();
    }

    void Next() {
        if (busy_ || pending_.isEmpty()) return;
        busy_ = true;
        const QString line = pending_.takeFirst();
        try {
            Run(line);
        } catch (const std::exception& e) {
            Done("failed " + line + ": " + e.what());
        }
    }

    void Done(const QString& answer) {
        std::printf("%s\n", answer.toLocal8Bit().constData());
        std::fflush(stdout);
        busy_ = false;
        QTimer::singleShot(0, this, [this] { Next(); });
    }

    QString State() {
        return Find<QLabel>(&window_, "lblState")->text() + " start=" +
               (Find<QAbstractButton>(&window_, "btnStart")->isEnabled() ? "1" : "0") +
               " stop=" + (Find<QAbstractButton>(&window_, "btnStop")->isEnabled() ? "1" : "0");
    }

    void Run(const QString& line) {
        const QString command = line.section(' ', 0, 0), argument = line.section(' ', 1);
        if (command == "select") {
            window_.Model().ReloadProfileList(argument.toInt());
            if (window_.Model().SelectedProfile() != argument.toInt()) throw std::runtime_error("no such profile");
            return Done("ok " + line);
        }
        if (command == "click") {
            Click(&window_, argument.toUtf8().constData());
            return Done("ok " + line);
        }
        if (command == "state") return Done("ok state " + State());
        if (command == "wait-state") {
            auto* label = Find<QLabel>(&window_, "lblState");
            Repeat(&window_, QDeadlineTimer(120000), "the board's state", [label, argument] {
                return label->text() == argument;
            }, [this] { Done("ok state " + State()); });
            return;
        }
        if (command == "wait-message" || command == "wait-reason") {
            const bool message = command == "wait-message";
            auto* label = Find<QLabel>(&window_, message ? "lblMessage" : "lblReason");
            const auto shown = [label] { return label->isVisible() ? label->text().replace('\n', " / ") : QString(); };
            Repeat(&window_, QDeadlineTimer(120000), message ? "the board's message" : "the board's reason",
                   [shown, argument] { return shown() == argument; },
                   [this, shown, message] { Done(QString(message ? "ok message " : "ok reason ") + shown()); });
            return;
        }
        if (command == "type") {
            auto* edit = Find<QLineEdit>(&window_, argument.section(' ', 0, 0).toUtf8().constData());
            edit->setFocus();
            edit->selectAll();
            for (const QChar c : argument.section(' ', 1)) Key(edit, Qt::Key_unknown, QString(c));
            Key(edit, Qt::Key_Return, {});
            return Done("ok " + line);
        }
        if (command == "items") {
            auto* list = Find<QComboBox>(&window_, argument.toUtf8().constData());
            QStringList items;
            for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
            return Done("ok items " + items.join(" | "));
        }
        if (command == "shot") {
            if (!window_.grab().save(argument)) throw std::runtime_error("cannot save " + argument.toStdString());
            return Done("ok " + line);
        }
        if (command == "quit") {
            Done("ok quit");
            window_.close();
            return;
        }
        throw std::runtime_error("unknown command");
    }

    // A key as the keyboard sends it.
    static void Key(QWidget* target, int key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(target, &release);
    }

    TfrmServerMain& window_;
    QSocketNotifier input_;
    QByteArray buffer_;
    QStringList pending_;
    bool busy_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QCoreApplication::arguments();
    const bool edit = args.size() == 6 && args[1] == "account";
    const bool start = args.size() == 3 && args[1] == "start";
    const bool board = args.size() == 2 && args[1] == "board";
    if (!edit && !start && !board && !(args.size() == 4 && args[1] == "new")) {
        std::fprintf(stderr, "usage: utility-driver account LOGIN NEWPASSWORD GROUP RIGHTBOX\n"
                             "       utility-driver new LOGIN PASSWORD\n"
                             "       utility-driver start PROFILE\n"
                             "       utility-driver board\n");
        return 2;
    }
    LoadStartupValues();

    AnsweringYes questions;
    TfrmServerMain window(questions);
    window.resize(TfrmServerMain::DefaultSize());
    window.show();
    if (board) {
        questions.echo = true;
        QObject::connect(&window, &TfrmServerMain::CloseFinished, &app, [] { QCoreApplication::exit(0); });
        std::unique_ptr<BoardScript> script;
        QObject::connect(&window.Model(), &ServerMainModel::StartUpFinished, &window,
                         [&window, &script] { script = std::make_unique<BoardScript>(window); });
        QTimer::singleShot(0, &window, [&window] { window.StartUp({}); });
        return app.exec();
    }
    const Script script{args[1], args[2], start ? QString() : args[3], edit ? args[4] : QString(),
                        edit ? args[5].toStdString() : ""};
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
