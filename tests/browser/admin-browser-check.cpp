// Opens the remote administration of a running server in Qt WebEngine, logs
// in through the login form and loads pages, checking what each shows.
//
//   admin-browser-check BASE_URL LOGIN PASSWORD SHOT_FOLDER [PATH=TEXT ...]
//
// BASE_URL is "http://host:port". The first page ("/") must be the login
// form; the form is filled and submitted like a user would, and the answer
// must be the main page. Then each PATH is loaded and its text must contain
// TEXT; every page must have its style sheet applied, its pictures loaded and
// fit the width of the window (1280 by 800 pixels). A PATH written
// "submit:PATH" is loaded and its form submitted as it stands; TEXT is then
// looked for in the answer. A TEXT "image:" expects the path to be a picture
// that the browser shows. A PATH written "frame:PATH" is put into a frame of
// the page loaded before (the service's own, so the frame is no other
// site's) and TEXT must not show in it: the service forbids every frame. A
// picture of each page is saved into SHOT_FOLDER
// (page-N-<path>.png). Prints one line per page, with the page's width and
// whether it links to the main page; exit code 0 when everything was as
// expected.
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

// A JavaScript string literal of a text.
QString JsString(const QString& text) {
    QJsonDocument document(QJsonArray{text});
    const QString array = QString::fromUtf8(document.toJson(QJsonDocument::Compact));
    return array.mid(1, array.size() - 2);
}

class Check : public QObject {
public:
    Check(QStringList args) : base_(args.at(1)), login_(args.at(2)), password_(args.at(3)), shots_(args.at(4)) {
        for (int i = 5; i < args.size(); ++i) {
            const int eq = args[i].indexOf('=');
            pages_.append({args[i].left(eq), args[i].mid(eq + 1)});
        }
        view_.resize(1280, 800);
        view_.show();
        connect(view_.page(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
            if (onLoaded_) std::exchange(onLoaded_, {})(ok);
        });
    }

    void Run() {
        Load("/", [this](bool ok) {
            if (!ok) return Fail("the first page did not load");
            Js("document.querySelector('form[action=\"/login\"]') !== null", [this](const QVariant& isLogin) {
                if (!isLogin.toBool()) return Fail("the first page is not the login form");
                Report("/", "login form");
                SubmitLogin();
            });
        });
    }

private:
    struct Page {
        QString Path;
        QString Text;
    };

    void Load(const QString& path, std::function<void(bool)> then) {
        onLoaded_ = std::move(then);
        view_.load(QUrl(base_ + path));
    }

    void Js(const QString& script, std::function<void(const QVariant&)> then) {
        view_.page()->runJavaScript(script, [then = std::move(then)](const QVariant& value) { then(value); });
    }

    void SubmitLogin() {
        onLoaded_ = [this](bool ok) {
            if (!ok) return Fail("the answer to the login did not load");
            CheckPage("login answer", "Remote administration", [this] { NextPage(0); });
        };
        Js("document.querySelector('input[name=edtLogin]').value = " + JsString(login_) + ";" +
               "document.querySelector('input[name=edtPassword]').value = " + JsString(password_) + ";" +
               "document.querySelector('form[action=\"/login\"] button[type=submit]').click(); true",
           [](const QVariant&) {});
    }

    void NextPage(int index) {
        if (index >= pages_.size()) {
            std::printf("all pages as expected\n");
            QApplication::exit(failed_ ? 1 : 0);
            return;
        }
        const Page page = pages_[index];
        if (page.Path.startsWith("frame:")) return CheckFrame(page, [this, index] { NextPage(index + 1); });
        const bool submit = page.Path.startsWith("submit:");
        const QString path = submit ? page.Path.mid(7) : page.Path;
        Load(path, [this, page, index, submit](bool ok) {
            if (!ok) return Fail(page.Path + " did not load");
            const auto check = [this, page, index] { CheckPage(page.Path, page.Text, [this, index] { NextPage(index + 1); }); };
            if (!submit) return check();
            onLoaded_ = [this, page, check](bool ok) {
                if (!ok) return Fail("the answer to the form of " + page.Path + " did not load");
                check();
            };
            Js("var button = document.querySelector('form button[type=submit]');"
               "if (button) button.click(); button !== null",
               [this, page](const QVariant& clicked) {
                   if (!clicked.toBool()) Fail(page.Path + " has no form to submit");
               });
        });
    }

    // Puts the path into a frame of the page shown and watches the frame:
    // the engine refuses to show a page in a frame that forbids it and puts
    // an error page there, whose document this page cannot read; the service's
    // own page would be readable (same origin) and show the text.
    void CheckFrame(const Page& page, std::function<void()> next) {
        const QString path = page.Path.mid(6);
        Js("(function() {"
           "  var frame = document.createElement('iframe');"
           "  frame.id = 'framecheck';"
           "  frame.src = " + JsString(base_ + path) + ";"
           "  document.body.appendChild(frame);"
           "  return true;"
           "})()",
           [this, page, next](const QVariant&) { AwaitFrame(page, next, 300); });
    }

    void AwaitFrame(const Page& page, std::function<void()> next, int tries) {
        Js("(function() {"
           "  var frame = document.getElementById('framecheck');"
           "  try {"
           "    var d = frame.contentDocument;"
           "    if (!d) return 'refused';"
           "    if (d.body && d.body.innerText.indexOf(" + JsString(page.Text) + ") >= 0) return 'shown';"
           "    return 'pending';"
           "  } catch (e) { return 'refused'; }"
           "})()",
           [this, page, next, tries](const QVariant& state) {
               if (state.toString() == "shown") return Fail(page.Path + " shows in a frame");
               if (state.toString() == "refused") return Shoot(page.Path, "refused in a frame", next);
               if (tries == 0) return Fail(page.Path + ": the frame neither showed the page nor was refused");
               QTimer::singleShot(100, this, [this, page, next, tries] { AwaitFrame(page, next, tries - 1); });
           });
    }

    // A picture the browser shows by itself: the document is that one
    // picture, loaded.
    void CheckPicture(const QString& name, std::function<void()> next) {
        Js("(function() {"
           "  var i = document.images;"
           "  return i.length === 1 && i[0].complete && i[0].naturalWidth > 0"
           "      ? 'picture ' + i[0].naturalWidth + 'x' + i[0].naturalHeight : 'no picture';"
           "})()",
           [this, name, next](const QVariant& state) {
               if (!state.toString().startsWith("picture ")) return Fail(name + ": " + state.toString());
               Shoot(name, state.toString(), next);
           });
    }

    // The page's text holds Expected, its style sheet is applied and its
    // pictures are there; then its picture is saved.
    void CheckPage(const QString& name, const QString& expected, std::function<void()> next) {
        if (expected == "image:") return CheckPicture(name, std::move(next));
        view_.page()->toPlainText([this, name, expected, next](const QString& text) {
            if (!text.contains(expected)) return Fail(name + " does not show \"" + expected + "\":\n" + text);
            Js("(function() {"
               "  var sheets = Array.from(document.styleSheets);"
               "  var styled = sheets.length === 0 || sheets.every(function(s) { return s.cssRules.length > 0; });"
               "  var pictures = Array.from(document.images).every(function(i) { return i.complete && i.naturalWidth > 0; });"
               "  var page = document.documentElement;"
               "  var fits = page.scrollWidth <= page.clientWidth;"
               "  var home = document.querySelector('a[href=\"index.html\"]') !== null;"
               "  return (styled ? 'styled' : 'unstyled') + ' ' + (pictures ? 'pictures' : 'missing-pictures')"
               "       + ' ' + (fits ? 'fits' : 'too-wide') + ' ' + sheets.length + ' ' + document.images.length"
               "       + ' width ' + page.scrollWidth + '/' + page.clientWidth + (home ? ' main-page-link' : '');"
               "})()",
               [this, name, next](const QVariant& state) {
                   const QString summary = state.toString();
                   if (!summary.startsWith("styled pictures fits")) return Fail(name + ": " + summary);
                   Shoot(name, summary, next);
               });
        });
    }

    // Saves the page's picture once the engine had a moment to paint it.
    void Shoot(const QString& name, const QString& summary, std::function<void()> next) {
        QTimer::singleShot(300, this, [this, name, summary, next] {
            // "page-3-submit-Statistics.png" for the page "submit:/Statistics".
            const QStringList words = name.split(QRegularExpression("[^A-Za-z0-9]+"), Qt::SkipEmptyParts);
            const QString file = QDir(shots_).filePath(
                QString("page-%1%2.png").arg(++shotCount_).arg(words.isEmpty() ? QString() : "-" + words.join('-')));
            view_.grab().save(file);
            Report(name, summary + " " + file);
            next();
        });
    }

    void Report(const QString& name, const QString& what) {
        std::printf("ok %s: %s\n", qPrintable(name), qPrintable(what));
        std::fflush(stdout);
    }

    void Fail(const QString& message) {
        std::fprintf(stderr, "FAILED: %s\n", qPrintable(message));
        failed_ = true;
        QApplication::exit(1);
    }

    QString base_;
    QString login_;
    QString password_;
    QString shots_;
    QList<Page> pages_;
    QWebEngineView view_;
    std::function<void(bool)> onLoaded_;
    int shotCount_ = 0;
    bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    // Chromium refuses to run as root with its sandbox, and there is no GPU
    // headless.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: admin-browser-check BASE_URL LOGIN PASSWORD SHOT_FOLDER [PATH=TEXT ...]\n");
        return 2;
    }
    Check check(args);
    QTimer::singleShot(0, &check, [&check] { check.Run(); });
    QTimer::singleShot(150000, &app, [] {
        std::fprintf(stderr, "FAILED: no result within 150 seconds\n");
        QApplication::exit(3);
    });
    return app.exec();
}
