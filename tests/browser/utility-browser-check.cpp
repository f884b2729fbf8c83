// The utility's embedded browser (TfrmBrowserHolder) on the remote
// administration of a running server, offscreen: the utility's login
// ("dologin&" with the profile's enciphered credentials) whose session cookie
// the browser is given, the home page as the administrator's, a link
// followed, back and forward.
//
//   utility-browser-check PROFILE SHOT_FOLDER
//
// The installation is the one the environment names (PARVEX_ETC). Prints one
// line per step ("ok <step>: ..."); exit code 0 when every step was as
// expected. A picture of each page goes into SHOT_FOLDER (browser-N.png).
#include "config/adminclient.h"
#include "config/browser/browserengine.h"
#include "config/browser/browserholder.h"
#include "datamodel/options.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdio>
#include <functional>

using namespace parvex;

namespace {

class Check : public QObject {
public:
    Check(int profile, QString shots) : profile_(profile), shots_(std::move(shots)) {
        window_.setObjectName("pnlEmbedHost");
        window_.resize(1100, 760);
        new QVBoxLayout(&window_);
    }

    void Run() {
        try {
            target_ = LoadAdminTarget(profile_);
        } catch (const std::exception& e) {
            return Fail(QString("no administration target: ") + e.what());
        }
        client_.LoginAndList(target_, [this](const AdminReply& login) {
            if (!login.Ok) return Fail("the login failed: " + login.Error);
            Report("login", "the service took the utility's login");
            Embed();
        });
    }

private:
    void Embed() {
        browser_ = std::make_unique<TfrmBrowserHolder>();
        try {
            TfrmBrowserHolder second;
            return Fail("a second browser could be made");
        } catch (const std::exception&) {
            Report("one instance", "a second browser is refused while the first lives");
        }
        if (!browser_->Profile()->isOffTheRecord()) return Fail("the browser's profile keeps data on disk");
        window_.layout()->addWidget(browser_->Panel());
        window_.show();
        connect(browser_->View(), &QWebEngineView::loadFinished, this, [this](bool ok) {
            if (onLoaded_) std::exchange(onLoaded_, {})(ok);
        });
        const QString home = target_.BaseUrl();
        onLoaded_ = [this, home](bool ok) {
            if (!ok) return Fail("the home page did not load");
            Expect("home", home + "/", "Remote administration", [this] { FollowLink(); });
        };
        const QList<QNetworkCookie> session = client_.SessionCookies(target_);
        if (session.size() != 1) return Fail(QString("the login left %1 cookies, not one").arg(session.size()));
        browser_->SetSessionCookies(QUrl(home), session);
        browser_->LoadUrl(home);
    }

    void FollowLink() {
        onLoaded_ = [this](bool ok) {
            if (!ok) return Fail("the linked page did not load");
            Expect("link", target_.BaseUrl() + "/ShowAll", "Active Sessions", [this] { Back(); });
        };
        // Clicked like a user does: a page step the user did not make would
        // be skipped by the engine when going back.
        browser_->View()->page()->runJavaScript(
            "(function() { var r = document.querySelector('a[href=\"ShowAll\"]').getBoundingClientRect();"
            "  return [r.left + r.width / 2, r.top + r.height / 2]; })()",
            [this](const QVariant& centre) {
                const QVariantList xy = centre.toList();
                if (xy.size() != 2) return Fail("the page has no ShowAll link");
                QWidget* surface = browser_->View()->focusProxy();
                const QPoint at(int(xy[0].toDouble()), int(xy[1].toDouble()));
                QTest::mouseClick(surface ? surface : browser_->View(), Qt::LeftButton, {}, at);
            });
    }

    // A step in the history may come from the engine's page cache without a
    // new load: the address changing is what counts.
    void Back() {
        if (!Button("BackButton")->isEnabled()) return Fail("Back is not enabled after following a link");
        browser_->GoBack();
        WhenAt(target_.BaseUrl() + "/", [this] {
            Expect("back", target_.BaseUrl() + "/", "Remote administration", [this] { Forward(); });
        });
    }

    void Forward() {
        if (!Button("FwdButton")->isEnabled()) return Fail("Fwd is not enabled after going back");
        browser_->GoForward();
        WhenAt(target_.BaseUrl() + "/ShowAll", [this] {
            Expect("forward", target_.BaseUrl() + "/ShowAll", "Active Sessions", [this] {
                if (Button("FwdButton")->isEnabled()) return Fail("Fwd is still enabled at the end of the history");
                if (!Button("BackButton")->isEnabled()) return Fail("Back is not enabled after going forward");
                browser_.reset();
                if (TfrmBrowserHolder::Instance()) return Fail("the freed browser is still the instance");
                std::printf("all steps as expected\n");
                QApplication::exit(failed_ ? 1 : 0);
            });
        });
    }

    // Polls every 100 ms, for up to a minute, until the view is at Url and
    // no longer loading; Then runs from a later turn of the loop, once the
    // buttons have followed.
    void WhenAt(const QString& url, std::function<void()> then, int tries = 600) {
        if (browser_->View()->url().toString() == url && !browser_->View()->page()->isLoading()) {
            QTimer::singleShot(0, this, then);
            return;
        }
        if (tries == 0) {
            QStringList items;
            for (const QWebEngineHistoryItem& item : browser_->View()->history()->items())
                items << item.url().toString();
            return Fail("the browser did not get to " + url + " but stays at " + browser_->View()->url().toString() +
                        "; history: " + items.join(", ") +
                        QString(" (current %1)").arg(browser_->View()->history()->currentItemIndex()));
        }
        QTimer::singleShot(100, this, [this, url, then, tries] { WhenAt(url, then, tries - 1); });
    }

    QToolButton* Button(const char* name) const { return browser_->Panel()->findChild<QToolButton*>(name); }

    // The page has the address and shows the text (the administrator's page,
    // not the login form); then its picture is taken.
    void Expect(const QString& step, const QString& url, const QString& text, std::function<void()> next) {
        const QString address = browser_->View()->url().toString();
        if (address != url) return Fail(step + ": the address is " + address + ", not " + url);
        QWebEnginePage* page = browser_->View()->page();
        page->toPlainText([this, page, step, text, address, next](const QString& shown) {
            if (!shown.contains(text)) return Fail(step + " does not show \"" + text + "\":\n" + shown);
            page->runJavaScript(
                "document.querySelector('form[action=\"/login\"]') !== null",
                [this, step, address, next, shown](const QVariant& isLogin) {
                    if (isLogin.toBool()) return Fail(step + " shows the login form:\n" + shown);
                    QTimer::singleShot(300, this, [this, step, address, next] {
                        const QString file = QDir(shots_).filePath(QString("browser-%1.png").arg(++shots));
                        window_.grab().save(file);
                        Report(step, address + " " + file);
                        next();
                    });
                });
        });
    }

    void Report(const QString& step, const QString& what) {
        std::printf("ok %s: %s\n", qPrintable(step), qPrintable(what));
        std::fflush(stdout);
    }

    void Fail(const QString& message) {
        std::fprintf(stderr, "FAILED: %s\n", qPrintable(message));
        failed_ = true;
        QApplication::exit(1);
    }

    int profile_;
    QString shots_;
    AdminTarget target_;
    AdminHttpClient client_;
    QWidget window_;
    std::unique_ptr<TfrmBrowserHolder> browser_;
    std::function<void(bool)> onLoaded_;
    int shots = 0;
    bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    PrepareBrowserEngine();
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: utility-browser-check PROFILE SHOT_FOLDER\n");
        return 2;
    }
    LoadStartupValues();
    Check check(args.at(1).toInt(), args.at(2));
    QTimer::singleShot(0, &check, [&check] { check.Run(); });
    QTimer::singleShot(150000, &app, [] {
        std::fprintf(stderr, "FAILED: no result within 150 seconds\n");
        QApplication::exit(3);
    });
    return app.exec();
}
