/*
 * Builds the single-instance browser form around an off-the-record WebEngine profile and keeps the
 * address box, history buttons and status bar in step with the view. LoadUrl does not load at
 * once: it sets loadWaits_ and posts LoadWhenCookiesAreStored. That load starts only after the
 * store has reported every cookie handed to SetSessionCookies, or after cookieDeadline_ has given
 * up on them. The cookieAdded handler and the timer both lead back to the same check, so whichever
 * comes last starts the load, and loadWaits_ lets it start only once.
 */
#include "config/browser/browserholder.h"

#include "datamodel/helpers.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace parvex {

namespace {

// The living form, set by the constructor and cleared by the destructor. Instance() returns it.
TfrmBrowserHolder* instance = nullptr;

// Matches by name and value only, so a stored cookie counts as arrived even when the store gives
// it another domain. Two cookies with the same name and value share one key.
QString CookieKey(const QNetworkCookie& cookie) {
    return QString::fromLatin1(cookie.name()) + '=' + QString::fromLatin1(cookie.value());
}

// The store reports each cookie as it takes it; should a report not come,
// the page is loaded after this all the same (it shows the login page then).
constexpr int kCookieWaitMs = 5000;

QToolButton* AddressBarButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    return button;
}

}  // namespace

TfrmBrowserHolder* TfrmBrowserHolder::Instance() { return instance; }

TfrmBrowserHolder::TfrmBrowserHolder(QWidget* parent) : QWidget(parent) {
    // The check comes before instance is set, so a refused second form leaves the first one
    // registered.
    if (instance) throw Exception("The browser is open already.");
    instance = this;
    setObjectName("frmBrowserHolder");
    setWindowTitle("Parvex's Browser");

    // A profile without a storage name is off the record: the cache and the
    // cookies live in memory and end with the form.
    profile_ = new QWebEngineProfile(this);
    profile_->setObjectName("prfBrowser");
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    // remove() is true only for a cookie still pending, so cookies that pages set on their own
    // never trigger the waiting load.
    connect(profile_->cookieStore(), &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& cookie) {
        if (pendingCookies_.remove(CookieKey(cookie))) LoadWhenCookiesAreStored();
    });
    cookieDeadline_.setSingleShot(true);
    cookieDeadline_.setInterval(kCookieWaitMs);
    // On timeout the wait is given up: emptying the pending set lets the check in
    // LoadWhenCookiesAreStored pass.
    connect(&cookieDeadline_, &QTimer::timeout, this, [this] {
        pendingCookies_.clear();
        LoadWhenCookiesAreStored();
    });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pnlBrowserHolder = new QWidget(this);
    pnlBrowserHolder->setObjectName("pnlBrowserHolder");
    outer->addWidget(pnlBrowserHolder);
    auto* layout = new QVBoxLayout(pnlBrowserHolder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnlAddressBar = new QWidget(pnlBrowserHolder);
    pnlAddressBar->setObjectName("pnlAddressBar");
    auto* bar = new QHBoxLayout(pnlAddressBar);
    lblURL = new QLabel("URL", pnlAddressBar);
    lblURL->setObjectName("lblURL");
    URLComboBox = new QComboBox(pnlAddressBar);
    URLComboBox->setObjectName("URLComboBox");
    URLComboBox->setEditable(true);
    // With NoInsert, typed addresses enter the list only through LoadUrlFromAddressBox or Save
    // URL, and both skip duplicates.
    URLComboBox->setInsertPolicy(QComboBox::NoInsert);
    btnStop = AddressBarButton(pnlAddressBar, "btnStop", "Stop");
    BackButton = AddressBarButton(pnlAddressBar, "BackButton", "Back");
    FwdButton = AddressBarButton(pnlAddressBar, "FwdButton", "Fwd");
    btnReload = AddressBarButton(pnlAddressBar, "btnReload", "Reload");
    btnSaveURL = AddressBarButton(pnlAddressBar, "btnSaveURL", "Save URL");
    bar->addWidget(lblURL);
    bar->addWidget(URLComboBox, 1);
    for (QToolButton* button : {btnStop, BackButton, FwdButton, btnReload, btnSaveURL}) bar->addWidget(button);
    // The board's tool bar stands in for it.
    pnlAddressBar->hide();
    layout->addWidget(pnlAddressBar);

    FrameBrowser = new QWebEngineView(pnlBrowserHolder);
    FrameBrowser->setObjectName("FrameBrowser");
    // The page is given the form's profile, which is where SetSessionCookies puts the session
    // cookies.
    FrameBrowser->setPage(new QWebEnginePage(profile_, FrameBrowser));
    layout->addWidget(FrameBrowser, 1);
    sbBrowser = new QStatusBar(pnlBrowserHolder);
    sbBrowser->setObjectName("sbBrowser");
    sbBrowser->setSizeGripEnabled(false);
    layout->addWidget(sbBrowser);

    connect(BackButton, &QToolButton::clicked, FrameBrowser, &QWebEngineView::back);
    connect(FwdButton, &QToolButton::clicked, FrameBrowser, &QWebEngineView::forward);
    connect(btnStop, &QToolButton::clicked, FrameBrowser, &QWebEngineView::stop);
    connect(btnReload, &QToolButton::clicked, FrameBrowser, &QWebEngineView::reload);
    connect(btnSaveURL, &QToolButton::clicked, this, [this] {
        const QString address = FrameBrowser->url().toString();
        // An empty address, or one already listed, is not added.
        if (!address.isEmpty() && URLComboBox->findText(address) < 0) URLComboBox->addItem(address);
    });
    connect(URLComboBox->lineEdit(), &QLineEdit::returnPressed, this, &TfrmBrowserHolder::LoadUrlFromAddressBox);
    // The address box follows every navigation, links and history steps included, and the history
    // buttons follow with it.
    connect(FrameBrowser, &QWebEngineView::urlChanged, this, [this](const QUrl& url) {
        URLComboBox->setEditText(url.toString());
        UpdateHistoryButtons();
    });
    connect(FrameBrowser, &QWebEngineView::loadFinished, this, [this](bool ok) {
        UpdateHistoryButtons();
        if (ok)
            sbBrowser->clearMessage();
        else
            sbBrowser->showMessage("The page did not load completely.");
    });
    connect(FrameBrowser, &QWebEngineView::loadProgress, this,
            [this](int percent) { sbBrowser->showMessage(QString("Loading... %1%").arg(percent)); });
    connect(FrameBrowser->page(), &QWebEnginePage::linkHovered, this,
            [this](const QString& url) { sbBrowser->showMessage(url); });
    // A new view has no history, so both history buttons start disabled.
    UpdateHistoryButtons();
}

TfrmBrowserHolder::~TfrmBrowserHolder() {
    // The page goes before its profile; the panel may sit in the board's
    // panel by now, so it is deleted where it is.
    delete pnlBrowserHolder.data();
    if (instance == this) instance = nullptr;
}

QWidget* TfrmBrowserHolder::Panel() { return pnlBrowserHolder; }

void TfrmBrowserHolder::LoadUrl(const QString& url) {
    URLComboBox->setEditText(url);
    loadWaits_ = true;
    // The load is queued, so it runs from the event loop after the caller returns.
    // SetSessionCookies called right after LoadUrl therefore fills pendingCookies_ before the
    // check runs.
    QMetaObject::invokeMethod(this, &TfrmBrowserHolder::LoadWhenCookiesAreStored, Qt::QueuedConnection);
}

void TfrmBrowserHolder::SetSessionCookies(const QUrl& origin, const QList<QNetworkCookie>& cookies) {
    for (QNetworkCookie cookie : cookies) {
        // A cookie of the service's host alone, as the service gave it.
        cookie.setDomain(QString());
        pendingCookies_.insert(CookieKey(cookie));
        profile_->cookieStore()->setCookie(cookie, origin);
    }
    // The deadline runs only when something is awaited. Each call restarts it, so the last batch
    // gets the full 5000 ms.
    if (!pendingCookies_.isEmpty()) cookieDeadline_.start();
}

void TfrmBrowserHolder::LoadWhenCookiesAreStored() {
    // Returns without effect when no load was asked for or a cookie is still pending. The cookie
    // handler and the deadline call this again later.
    if (!loadWaits_ || !pendingCookies_.isEmpty()) return;
    loadWaits_ = false;
    // The deadline is stopped so it cannot fire after the load and empty the pending set of a
    // later batch.
    cookieDeadline_.stop();
    LoadUrlFromAddressBox();
}

void TfrmBrowserHolder::LoadUrlFromAddressBox() {
    const QString text = URLComboBox->currentText().trimmed();
    const QUrl url = QUrl::fromUserInput(text);
    if (text.isEmpty() || !url.isValid()) {
        sbBrowser->showMessage("Not an address: " + text);
        return;
    }
    // The list receives the trimmed text, not the normalised URL, and only once.
    if (URLComboBox->findText(text) < 0) URLComboBox->addItem(text);
    FrameBrowser->load(url);
}

// Clicking the button sends the board's Back through the same connection to the view; a disabled
// button does nothing.
void TfrmBrowserHolder::GoBack() { BackButton->click(); }

void TfrmBrowserHolder::GoForward() { FwdButton->click(); }

void TfrmBrowserHolder::UpdateHistoryButtons() {
    // Refreshed after every URL change and every finished load.
    BackButton->setEnabled(FrameBrowser->history()->canGoBack());
    FwdButton->setEnabled(FrameBrowser->history()->canGoForward());
}

}  // namespace parvex
