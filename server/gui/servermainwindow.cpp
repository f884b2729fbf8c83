/*
 * Builds the server's main window around a ServerCore. The core's ProfilesStarted signal fills the
 * stacked widget with one activity view per profile; the spin box then picks the page and tells
 * the core, and ProfileShown moves the spin box. A close is refused until the core's Closing
 * signal sets allowClose_; before that it hides the window to the tray icon or asks to exit.
 * Placement is kept in an ini file in the server folder, and failed commands are both logged and
 * shown in an error box.
 */
#include "server/gui/servermainwindow.h"

#include "datamodel/helpers.h"
#include "datamodel/options.h"
#include "server/gui/activityview.h"
#include "server/servercore.h"
#include "widgets/programicon.h"
#include "widgets/questions.h"
#include "widgets/traycontrol.h"
#include "widgets/windowplacement.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

namespace parvex {

namespace {

constexpr const char* kPlacementSection = "ServerMainForm";

QIcon ServerIcon() { return ProgramIcon('P', QColor("#1d3d6b")); }

// Messages below write line breaks as '\r'; each becomes '\n' for the dialog.
QString Lines(const char* text) { return QString(text).replace('\r', '\n'); }

}  // namespace

TfrmServerMainSrv::TfrmServerMainSrv(ServerCore& core, Questions& questions, QWidget* parent)
    : QMainWindow(parent), OpenUrl(QDesktopServices::openUrl), core_(core), questions_(questions) {
    setObjectName("frmServerMainSrv");
    setWindowTitle("Parvex FTP Service");
    setWindowIcon(ServerIcon());
    resize(667, 530);

    auto* tools = addToolBar("Tools");
    tools->setObjectName("ToolBar1");
    tools->setMovable(false);
    Label1 = new QLabel("View server profile:", this);
    Label1->setObjectName("Label1");
    udServer = new QSpinBox(this);
    udServer->setObjectName("udServer");
    // Only profile 1 until the core reports its profiles; ProfilesStarted widens the range.
    udServer->setRange(1, 1);
    udServer->setWrapping(false);
    // The spin box's own line edit, found as its child, is made read-only so the number changes
    // only by the arrows; its text is the profile passed to the configuration utility.
    edtProfile = udServer->findChild<QLineEdit*>();
    edtProfile->setObjectName("edtProfile");
    edtProfile->setReadOnly(true);
    ToolButton1 = new QToolButton(this);
    ToolButton1->setObjectName("ToolButton1");
    ToolButton1->setText("Control Panel");
    ToolButton1->setToolTip("Open Server's Control Panel");
    connect(ToolButton1, &QToolButton::clicked, this, &TfrmServerMainSrv::ToolButton1Click);
    ToolButton3 = new QToolButton(this);
    ToolButton3->setObjectName("ToolButton3");
    ToolButton3->setText("Help");
    ToolButton3->setToolTip("Help !");
    connect(ToolButton3, &QToolButton::clicked, this, &TfrmServerMainSrv::ToolButton3Click);
    tools->addWidget(Label1);
    tools->addWidget(udServer);
    tools->addSeparator();
    tools->addWidget(ToolButton1);
    tools->addWidget(ToolButton3);

    pcPages = new QTabWidget(this);
    pcPages->setObjectName("pcPages");
    fdActivity = new QStackedWidget(pcPages);
    fdActivity->setObjectName("fdActivity");
    pcPages->addTab(fdActivity, "Activity");
    setCentralWidget(pcPages);

    pupTray = new QMenu(this);
    pupTray->setObjectName("pupTray");
    QAction* toggle = pupTray->addAction("Toggle View", this, &TfrmServerMainSrv::ToggleView);
    pupTray->addAction("Open Configuration Tool", this, &TfrmServerMainSrv::ToolButton1Click);
    pupTray->addAction("Open Remote Admin in Browser", this, &TfrmServerMainSrv::OpenRemoteAdminClick);
    pupTray->addSeparator();
    pupTray->addAction("Exit", this, &TfrmServerMainSrv::ExitClick);

    tcTray = new TTrayControl(this);
    tcTray->setObjectName("tcTray");
    tcTray->SetHint("Parvex FTP Service");
    tcTray->SetShowHint(true);
    tcTray->SetIcon(ServerIcon());
    tcTray->SetPopupMenu(pupTray);
    tcTray->SetDefaultItem(toggle);
    tcTray->SetMainForm(this);
    tcTray->SetIconVisible(true);

    connect(&core_, &ServerCore::ProfilesStarted, this, &TfrmServerMainSrv::ProfilesStarted);
    connect(&core_, &ServerCore::ProfileShown, this, [this](int profile) { udServer->setValue(profile); });
    connect(&core_, &ServerCore::Closing, this, [this](bool normalClose) {
        // After this, closeEvent accepts; the placement is saved only when the core reports a
        // normal close.
        allowClose_ = true;
        tcTray->SetIconVisible(false);
        if (normalClose) SavePlacement();
    });
    // Restored here, before any show, so the first showing already uses the saved bounds.
    RestorePlacement();
}

TfrmServerMainSrv::~TfrmServerMainSrv() = default;

std::string TfrmServerMainSrv::PlacementIni() const { return ServerFolder() + "dvFtpSrv.ini"; }

void TfrmServerMainSrv::ProfilesStarted() {
    // Pages are added in the order of core_.Activities(), so a page's index is its profile minus
    // one; the lower bound of 1 keeps the range valid with no servers.
    for (const auto& activity : core_.Activities()) fdActivity->addWidget(new TfrmActivity(*activity, fdActivity));
    udServer->setRange(1, std::max(core_.NumServers(), 1));
    fdActivity->setCurrentIndex(0);
    pcPages->tabBar()->hide();
    pcPages->setCurrentIndex(0);
    // Connected only once the pages exist: choosing profile 2, for example, shows page 1 and tells
    // the core that profile 2 is shown.
    connect(udServer, &QSpinBox::valueChanged, this, [this](int profile) {
        fdActivity->setCurrentIndex(profile - 1);
        core_.ShowProfile(profile);
    });
}

void TfrmServerMainSrv::ShowAtStart() {
    // With an icon to come back from, the window starts in the notification
    // area and is never shown before the user asks for it; without one it
    // is shown at once, where the user can reach it.
    mainFormShown_ = !TTrayControl::Available();
    if (mainFormShown_) show();
}

void TfrmServerMainSrv::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Read by SavePlacement, which skips a window that has never been on screen.
    shownOnce_ = true;
}

void TfrmServerMainSrv::SavePlacement() {
    // A window never shown has no place of its own: the window manager
    // chooses one when it is shown first.
    if (!shownOnce_) return;
    try {
        // A failed save is only logged; hiding or closing goes on.
        SaveWindowPlacement(*this, PlacementIni(), kPlacementSection);
    } catch (const std::exception& e) {
        core_.Log().LogException(e.what());
    }
}

void TfrmServerMainSrv::RestorePlacement() {
    try {
        RestoreWindowPlacement(*this, PlacementIni(), kPlacementSection);
    } catch (const std::exception&) {
        // No readable placement: the window stays where it is.
    }
}

void TfrmServerMainSrv::ToggleView() {
    mainFormShown_ = !mainFormShown_;
    if (!mainFormShown_) {
        // Saving comes before hiding so the bounds are read while the window is still shown.
        SavePlacement();
        tcTray->HideMainForm();
    } else {
        // Placed before it is shown, so that it does not jump.
        RestorePlacement();
        tcTray->ShowMainForm();
    }
}

void TfrmServerMainSrv::closeEvent(QCloseEvent* event) {
    if (allowClose_) {
        event->accept();
        return;
    }
    // Ignored so the window survives; only the core's Closing signal lets a close through.
    event->ignore();
    // Without a notification area a hidden window could not come back.
    if (TTrayControl::Available())
        ToggleView();
    else
        ExitClick();
}

void TfrmServerMainSrv::ReportError(const QString& text) {
    // Logged first, then shown in a modal error box titled with the service name.
    core_.Log().LogException(text.toStdString());
    questions_.ShowError(this, "Parvex FTP Service", text);
}

void TfrmServerMainSrv::ToolButton1Click() {
    // The utility of this installation, else the one that registered itself.
    QString program = QString::fromStdString(ServerFolder() + "DvFTPCfg");
    // Falls back to the path under ConfigLocation; an empty result means neither was found.
    if (!QFileInfo(program).isExecutable()) program = QString::fromStdString(ReadGeneralRegistry("ConfigLocation"));
    if (program.isEmpty()) {
        ReportError(Lines("The location of the Server Control Panel is not known.\rExecute the Server Control Panel "
                          "once manually and it will\rregister itself properly."));
        return;
    }
    // The utility gets the shown profile as one argument, e.g. profile 3 gives "/p3".
    if (!QProcess::startDetached(program, {"/p" + edtProfile->text()}))
        ReportError("Unable to start " + program);
}

void TfrmServerMainSrv::ToolButton3Click() {
    const QString problem = OpenHelpDocument(QString::fromStdString(ServerFolder() + "Help"), OpenUrl, this);
    // An empty text from OpenHelpDocument means the help was opened.
    if (!problem.isEmpty()) ReportError(problem);
}

void TfrmServerMainSrv::OpenRemoteAdminClick() {
    TFtpOptionsObject options;
    options.LoadFromProfile(udServer->value());
    const QString url = QString("http://%1:%2").arg(QString::fromStdString(options.ResolvedAdminAddr())).arg(options.AdminPort);
    // An unset OpenUrl counts as a failure, like a browser that could not be opened.
    if (!(OpenUrl && OpenUrl(QUrl(url)))) ReportError("Unable to open Web-Browser...");
}

void TfrmServerMainSrv::ExitClick() {
    if (!questions_.AskYesNo(this, "Parvex FTP Service",
                             Lines("Shut down the server...\rAll open sessions will be terminated !\r\rAre you sure?")))
        return;
    // Only a Yes answer reaches the core's shutdown.
    core_.CloseByUser();
}

}  // namespace parvex
