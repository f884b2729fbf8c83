/*
 * Builds the server-control page: a header, a bar of server commands, a bar of browser navigation,
 * three status labels, and two panels shown in turn, an embedded Remote Administrator browser or
 * an hourly bar chart. Commands go to ServerControl with the profile read through selectedProfile_
 * at click time, and its StateChanged and NotServing signals feed ShowState and ShowReason, which
 * ignore other profiles. ControlBoard supplies the chart data through GraphChanged, which
 * ShowGraph rebuilds from scratch, and the status text through StatusText. browserRound_ advances
 * whenever a browser is made or freed, so that a late PrepareAdministration answer meant for an
 * older browser is dropped. Graph refreshes wait for the first showEvent.
 */
#include "config/gui/servercontrol.h"

#include "config/browser/browserholder.h"
#include "config/controlboard.h"
#include "config/gui/pageform.h"
#include "config/gui/toolicons.h"
#include "config/servercontrol.h"
#include "datamodel/helpers.h"
#include "link/questions.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPointer>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvex {

namespace {

// The first tooltip of btnEmbed; after embedding is switched off, btnEmbedClick gives the button a
// shorter text instead.
constexpr const char* kEmbedHint = "Open the Remote Administrator inside this form.";
// One size for every icon of the board's bars.
constexpr int kToolIconSize = 24;

// The embedded web page draws through OpenGL. The first such view put into a
// window makes Qt make the window anew for OpenGL (a new native window: it
// flickers, and the window manager may place it elsewhere). A hidden stand-in
// placed before the window is first shown gives it that kind from the start;
// without OpenGL the page draws in software and nothing needs preparing.
void PrepareWindowForWebView(QWidget* host) {
    QOpenGLContext probe;
    if (!probe.create()) return;
    auto* standIn = new QOpenGLWidget(host);
    standIn->setObjectName("glWebViewStandIn");
    standIn->setFixedSize(1, 1);
    standIn->hide();
}

QRadioButton* MakeRadio(QWidget* parent, const char* name, const QString& text) {
    auto* radio = new QRadioButton(text, parent);
    radio->setObjectName(name);
    return radio;
}

}  // namespace

// board_ is built from the member selectedProfile_, not from the moved-from parameter, which
// relies on selectedProfile_ being declared before board_.
TfrmServerControl::TfrmServerControl(ServerControl& control, ServerLink& link, Questions& questions,
                                     std::function<int()> selectedProfile, QWidget* parent)
    : QWidget(parent),
      control_(control),
      questions_(questions),
      selectedProfile_(std::move(selectedProfile)),
      board_(std::make_unique<ControlBoard>(link, questions, selectedProfile_)) {
    setObjectName("frmServerControl");
    // Dialogs that the board opens appear over this page.
    board_->SetDialogParent(this);
    // The Remote Administrator opens in the system's default browser; the bool tells whether that
    // worked.
    board_->OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // btnEmbedClick calls the factory each time embedding is switched on; an empty factory or a
    // null result is handled there as a failure.
    browserFactory_ = [] { return std::make_unique<TfrmBrowserHolder>(); };
    auto* layout = new QVBoxLayout(this);

    lblHeader = new QLabel("This screen controls the FTP Server. For a more complete set of controls open or embed "
                           "the Remote Administrator.",
                           this);
    lblHeader->setObjectName("pnlHeader");
    lblHeader->setWordWrap(true);
    lblHeader->setFrameShape(QFrame::StyledPanel);
    lblHeader->setMargin(6);
    layout->addWidget(lblHeader);

    auto* bars = new QHBoxLayout;
    tbControl = new QToolBar(this);
    tbControl->setObjectName("tbControl");
    tbControl->setIconSize(QSize(kToolIconSize, kToolIconSize));
    btnStart = MakeToolButton(this, "btnStart", "Start", "START servicing the selected Profile",
                              MakeToolIcon(ToolIcon::Start));
    btnStop = MakeToolButton(this, "btnStop", "Stop", "STOP servicing the selected Profile",
                             MakeToolIcon(ToolIcon::Stop));
    btnRestart = MakeToolButton(this, "btnRestart", "Restart", "Close the FTP Server application and restart it.",
                                MakeToolIcon(ToolIcon::Restart));
    btnClose = MakeToolButton(this, "btnClose", "Close all",
                              "Close all currently active sessions in the selected profile.",
                              MakeToolIcon(ToolIcon::CloseAll));
    btnRemoteAdmin = MakeToolButton(this, "btnRemoteAdmin", "Remote admin",
                                    "Open the Remote Administrator in your default browser.",
                                    MakeToolIcon(ToolIcon::RemoteAdmin));
    btnEmbed = MakeToolButton(this, "btnEmbed", "Embed", kEmbedHint, MakeToolIcon(ToolIcon::Embed));
    btnReInit = MakeToolButton(this, "btnReInit", "Re-read", "Force the server to re-read the system options...",
                               MakeToolIcon(ToolIcon::Reread));
    // Every command button takes the bar's icon size, so they all draw at kToolIconSize.
    for (QToolButton* button : {btnStart, btnStop, btnRestart, btnClose, btnRemoteAdmin, btnEmbed, btnReInit}) {
        button->setIconSize(tbControl->iconSize());
        tbControl->addWidget(button);
    }
    // Clicked by the main window only.
    for (QAction* action : tbControl->actions())
        if (tbControl->widgetForAction(action) == btnReInit) action->setVisible(false);
    bars->addWidget(tbControl);

    tbBrowser = new QToolBar(this);
    tbBrowser->setObjectName("tbBrowser");
    tbBrowser->setIconSize(QSize(kToolIconSize, kToolIconSize));
    btnBack = MakeToolButton(this, "btnBack", "Back", "Go back.", MakeToolIcon(ToolIcon::Back));
    btnForward = MakeToolButton(this, "btnForward", "Forward", "Go forward.", MakeToolIcon(ToolIcon::Forward));
    btnHome = MakeToolButton(this, "btnHome", "Home", "Go to default page.", MakeToolIcon(ToolIcon::Home));
    for (QToolButton* button : {btnBack, btnForward, btnHome}) {
        button->setIconSize(tbBrowser->iconSize());
        tbBrowser->addWidget(button);
    }
    bars->addWidget(tbBrowser);
    bars->addStretch();
    layout->addLayout(bars);

    lblState = new QLabel(this);
    lblState->setObjectName("lblState");
    layout->addWidget(lblState);
    lblReason = new QLabel(this);
    lblReason->setObjectName("lblReason");
    lblReason->setWordWrap(true);
    lblReason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lblReason);
    lblMessage = new QLabel(this);
    lblMessage->setObjectName("lblMessage");
    lblMessage->setWordWrap(true);
    lblMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lblMessage);
    // Shown once they have something to say.
    lblState->hide();
    lblReason->hide();
    lblMessage->hide();

    pnlEmbed = new QWidget(this);
    pnlEmbed->setObjectName("pnlEmbed");
    auto* embedLayout = new QVBoxLayout(pnlEmbed);
    embedLayout->setContentsMargins(0, 0, 0, 0);
    PrepareWindowForWebView(pnlEmbed);
    layout->addWidget(pnlEmbed, 1);

    pnlGraph = new QWidget(this);
    pnlGraph->setObjectName("pnlGraph");
    auto* graphLayout = new QVBoxLayout(pnlGraph);
    graphLayout->setContentsMargins(0, 0, 0, 0);
    auto* chart = new QChart;
    chart->legend()->hide();
    // The plot takes the room: 24 hours side by side need it.
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setMargins(QMargins(6, 6, 6, 6));
    grGraph = new QChartView(chart, pnlGraph);
    grGraph->setObjectName("grGraph");
    grGraph->setRenderHint(QPainter::Antialiasing);
    // Keeps the chart tall enough to read when the page is short.
    grGraph->setMinimumHeight(220);
    connect(chart, &QChart::plotAreaChanged, this, &TfrmServerControl::FitHourLabels);
    graphLayout->addWidget(grGraph, 1);
    auto* controls = new QHBoxLayout;
    btnRefresh = new QToolButton(pnlGraph);
    btnRefresh->setObjectName("btnRefresh");
    btnRefresh->setIcon(MakeToolIcon(ToolIcon::Refresh));
    btnRefresh->setIconSize(QSize(kToolIconSize, kToolIconSize));
    btnRefresh->setToolTip("Refresh");
    btnRefresh->setAutoRaise(true);
    rbDownloads = MakeRadio(pnlGraph, "rbDownloads", "Downloads");
    rbUploads = MakeRadio(pnlGraph, "rbUploads", "Uploads");
    rbConnections = MakeRadio(pnlGraph, "rbConnections", "Sessions");
    rbDownloads->setChecked(true);
    lblUpdateOn = new QLabel("Update on", pnlGraph);
    lblUpdateOn->setObjectName("lblUpdateOn");
    udUpdate = new QSpinBox(pnlGraph);
    udUpdate->setObjectName("udUpdate");
    // Range, step and start value all come from ControlBoard, so the spin box offers only values
    // the board expects.
    udUpdate->setRange(ControlBoard::kMinUpdateSeconds, ControlBoard::kMaxUpdateSeconds);
    udUpdate->setSingleStep(ControlBoard::kUpdateStep);
    udUpdate->setValue(ControlBoard::kDefaultUpdateSeconds);
    // Changed with the arrows only.
    udUpdate->findChild<QLineEdit*>()->setObjectName("edtUpdate");
    udUpdate->findChild<QLineEdit*>()->setReadOnly(true);
    lblInterval = new QLabel("seconds interval.", pnlGraph);
    lblInterval->setObjectName("lblInterval");
    controls->addWidget(btnRefresh);
    for (QWidget* widget : std::initializer_list<QWidget*>{rbDownloads, rbUploads, rbConnections})
        controls->addWidget(widget);
    controls->addStretch();
    for (QWidget* widget : std::initializer_list<QWidget*>{lblUpdateOn, udUpdate, lblInterval})
        controls->addWidget(widget);
    graphLayout->addLayout(controls);
    layout->addWidget(pnlGraph, 1);
    // The page starts on the graph, with the browser bar and the embed panel hidden.
    ShowEmbedded(false);

    connect(btnStart, &QToolButton::clicked, this, &TfrmServerControl::btnStartClick);
    connect(btnStop, &QToolButton::clicked, this, &TfrmServerControl::btnStopClick);
    connect(btnRestart, &QToolButton::clicked, this, &TfrmServerControl::btnRestartClick);
    connect(btnReInit, &QToolButton::clicked, this, &TfrmServerControl::btnReinitializeClick);
    connect(btnClose, &QToolButton::clicked, this, &TfrmServerControl::BitBtn1Click);
    connect(btnRemoteAdmin, &QToolButton::clicked, this, &TfrmServerControl::BitBtn2Click);
    connect(btnEmbed, &QToolButton::clicked, this, &TfrmServerControl::btnEmbedClick);
    connect(btnHome, &QToolButton::clicked, this, &TfrmServerControl::btnHomeClick);
    connect(btnBack, &QToolButton::clicked, this, &TfrmServerControl::btnBackClick);
    connect(btnForward, &QToolButton::clicked, this, &TfrmServerControl::btnForwardClick);
    // The Refresh button calls the same slot as the update timer does.
    connect(btnRefresh, &QToolButton::clicked, this, &TfrmServerControl::timGraphUpdateTimer);
    // All three radio buttons share one slot, which works out the kind from whichever of them is
    // checked.
    for (QRadioButton* radio : {rbDownloads, rbUploads, rbConnections})
        connect(radio, &QRadioButton::clicked, this, &TfrmServerControl::rbDownloadsClick);
    // Each change of the spin box sets the board's update interval at once.
    connect(udUpdate, &QSpinBox::valueChanged, this, &TfrmServerControl::edtUpdateChange);
    connect(&control_, &ServerControl::StateChanged, this, &TfrmServerControl::ShowState);
    connect(&control_, &ServerControl::NotServing, this, &TfrmServerControl::ShowReason);
    connect(board_.get(), &ControlBoard::GraphChanged, this, &TfrmServerControl::ShowGraph);
    connect(board_.get(), &ControlBoard::StatusText, this, &TfrmServerControl::ShowMessage);
    // Each refresh of the graph (the button, the timer, another graph) shows
    // the profile's state as the server tells it now.
    connect(board_.get(), &ControlBoard::RefreshStarted, this,
            [this](int profile) { control_.RefreshState(profile); });
    // Start and Stop stay off until ShowState first reports the selected profile.
    btnStart->setEnabled(false);
    btnStop->setEnabled(false);
    // An empty GraphData already draws both axes and the kind's default title before any data
    // arrives.
    ShowGraph(GraphData{});
}

// Freeing the browser here also advances the round, so no pending callback can still reach it.
TfrmServerControl::~TfrmServerControl() { FreeEmbeddedBrowser(); }

void TfrmServerControl::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show refreshes; later shows rely on the timer, the Refresh button and
    // ProfileChanged.
    if (shownOnce_) return;
    shownOnce_ = true;
    // The graph is there from the start, not a timer's interval later.
    shownProfile_ = selectedProfile_();
    board_->RefreshGraph();
}

namespace {

QString StateText(int profile, ProfileState state) {
    switch (state) {
    case ProfileState::Serving: return QString("Profile %1 is serving.").arg(profile);
    case ProfileState::Idle: return QString("Profile %1 is not serving.").arg(profile);
    case ProfileState::NotRunning: return "The FTP Server is not running.";
    case ProfileState::Restarting: return "The FTP Server is restarting...";
    }
    // Reached only by a value outside the four listed states; the label is then left empty.
    return {};
}

}  // namespace

void TfrmServerControl::ShowState(int profile, ProfileState state) {
    // The comparison is with the profile selected now, so reports that arrive for a profile no
    // longer selected are dropped.
    if (profile != selectedProfile_()) return;
    // Restarting enables neither button; NotRunning enables Start, so the server can be launched
    // from here.
    btnStart->setEnabled(state == ProfileState::Idle || state == ProfileState::NotRunning);
    btnStop->setEnabled(state == ProfileState::Serving);
    lblState->setText(StateText(profile, state));
    lblState->show();
    // The reason holds while the profile stays idle.
    if (state != ProfileState::Idle || shownState_ != ProfileState::Idle) lblReason->hide();
    // True only when the server returns, for example NotRunning to Serving or Restarting to Idle;
    // Idle to Serving is not a return.
    const bool cameBack = (shownState_ == ProfileState::NotRunning || shownState_ == ProfileState::Restarting) &&
                          (state == ProfileState::Serving || state == ProfileState::Idle);
    shownState_ = state;
    // What the graph said while the server was away no longer holds.
    if (cameBack && shownOnce_) board_->RefreshGraph();
}

void TfrmServerControl::ShowReason(int profile, const QString& reason) {
    // A reason is taken only while the shown state is Idle, and an empty reason hides the label.
    if (profile != selectedProfile_() || shownState_ != ProfileState::Idle) return;
    lblReason->setText(reason);
    lblReason->setVisible(!reason.isEmpty());
}

void TfrmServerControl::ShowMessage(const QString& text) {
    lblMessage->setText(text);
    lblMessage->setVisible(!text.isEmpty());
}

// The callback from ShowEmbeddedStateAfterwards runs once ServerControl has finished the command.
void TfrmServerControl::btnStartClick() { control_.Start(selectedProfile_(), ShowEmbeddedStateAfterwards()); }

void TfrmServerControl::btnStopClick() { control_.Stop(selectedProfile_(), ShowEmbeddedStateAfterwards()); }

std::function<void()> TfrmServerControl::ShowEmbeddedStateAfterwards() {
    // The QPointer turns the callback into a no-op if the page is destroyed before the command
    // finishes.
    QPointer<TfrmServerControl> self(this);
    // The embedded page still shows the state it was loaded with. The home
    // page is asked for anew rather than the page reloaded: a page may be
    // the result of a command, which a reload would send again.
    return [self] {
        // In graph mode there is no browser, and the callback does nothing.
        if (self && self->browser_) self->btnHomeClick();
    };
}

void TfrmServerControl::btnRestartClick() { control_.Restart(selectedProfile_()); }

void TfrmServerControl::btnReinitializeClick() { control_.Reinitialize(selectedProfile_()); }

// Bound to the "Close all" button. The state is asked for once the board has closed the sessions,
// and only if the page still exists.
void TfrmServerControl::BitBtn1Click() {
    QPointer<TfrmServerControl> self(this);
    board_->CloseAllSessions([self] {
        if (self) self->control_.RefreshState(self->selectedProfile_());
    });
}

// Bound to the "Remote admin" button; the board opens the page through the OpenUrl set in the
// constructor.
void TfrmServerControl::BitBtn2Click() { board_->OpenRemoteAdmin(); }

// isVisibleTo(this) keeps the answer right while the page itself is hidden, where isVisible would
// be false.
bool TfrmServerControl::Embedded() const { return pnlEmbed->isVisibleTo(this); }

// The two modes exclude each other: the embed panel with its browser bar, or the header with the
// graph.
void TfrmServerControl::ShowEmbedded(bool embedded) {
    pnlEmbed->setVisible(embedded);
    tbBrowser->setVisible(embedded);
    lblHeader->setVisible(!embedded);
    pnlGraph->setVisible(!embedded);
}

// Toggles between the modes. Switching back to the graph frees the browser before hiding its
// panel.
void TfrmServerControl::btnEmbedClick() {
    if (Embedded()) {
        FreeEmbeddedBrowser();
        ShowEmbedded(false);
        btnEmbed->setToolTip("Embed Remote Administrator");
        btnEmbed->setIcon(MakeToolIcon(ToolIcon::Embed));
        return;
    }
    // The panel is shown before the browser is made, so on failure Embedded() is true and the
    // recursive call below takes the closing branch.
    ShowEmbedded(true);
    btnEmbed->setToolTip("View statistic graph");
    btnEmbed->setIcon(MakeToolIcon(ToolIcon::ShowGraph));
    try {
        browser_ = browserFactory_ ? browserFactory_() : nullptr;
        if (!browser_) throw Exception("No browser could be made.");
        // The round advances only once a browser exists, so answers for any earlier browser are
        // dropped.
        ++browserRound_;
        pnlEmbed->layout()->addWidget(browser_->Panel());
        browser_->Panel()->show();
    } catch (const std::exception& e) {
        ShowMessage(QString::fromStdString(e.what()));
        questions_.ShowError(this, kUtilityTitle, "Unable to embed Browser!");
        FreeEmbeddedBrowser();
        // Embedded() is still true here, so this call frees the browser and restores the graph
        // once and does not recurse further.
        btnEmbedClick();  // back to the graph
        return;
    }
    // The browser's first page is the home page, loaded through the login in btnHomeClick.
    btnHomeClick();
}

void TfrmServerControl::btnHomeClick() {
    if (!browser_) return;
    // Captured so the answer can be checked against the browser that exists when it arrives.
    const uint64_t round = browserRound_;
    QPointer<TfrmServerControl> self(this);
    // Logged in first and the login's session cookie handed to the browser,
    // so that the home page is the administrator's and not the login page.
    board_->PrepareAdministration(
        [self, round](const QString& homeUrl, const QString& problem, const QList<QNetworkCookie>& session) {
            // Dropped if the page is gone or the browser was freed or replaced since the request.
            if (!self || round != self->browserRound_ || !self->browser_) return;
            // A problem is shown even when a URL comes with it; only an empty URL stops the load.
            if (!problem.isEmpty()) self->ShowMessage(problem);
            if (homeUrl.isEmpty()) return;
            // The cookies are set before the load so that the very first request carries the
            // session.
            self->browser_->SetSessionCookies(QUrl(homeUrl), session);
            self->browser_->LoadUrl(homeUrl);
        });
}

void TfrmServerControl::btnBackClick() {
    if (browser_) browser_->GoBack();
}

void TfrmServerControl::btnForwardClick() {
    if (browser_) browser_->GoForward();
}

// With no browser the reset does nothing, but the round still advances and pending answers are
// dropped.
void TfrmServerControl::FreeEmbeddedBrowser() {
    browser_.reset();
    ++browserRound_;
}

void TfrmServerControl::ProfileChanged(int profile) {
    // A repeat of the shown profile changes nothing, so repeated notices do not rebuild the
    // browser.
    if (profile == shownProfile_) return;
    shownProfile_ = profile;
    lblReason->hide();
    if (Embedded()) {
        // Closed and opened again for the new profile.
        btnEmbedClick();
        // The first call frees the browser and shows the graph; the second makes a new browser and
        // loads its home page.
        btnEmbedClick();
    }
    // Before the first show the refresh is left to showEvent.
    if (shownOnce_) board_->RefreshGraph();
}

void TfrmServerControl::timGraphUpdateTimer() { board_->RefreshGraph(); }

// Downloads is the fallback whenever neither Uploads nor Sessions is checked.
void TfrmServerControl::rbDownloadsClick() {
    board_->SetKind(rbUploads->isChecked()       ? GraphKind::Uploads
                    : rbConnections->isChecked() ? GraphKind::Connections
                                                 : GraphKind::Downloads);
}

void TfrmServerControl::edtUpdateChange() { board_->SetUpdateSeconds(udUpdate->value()); }

QChart* TfrmServerControl::Chart() const { return grGraph->chart(); }

// Runs when the plot area changes size and after each ShowGraph.
void TfrmServerControl::FitHourLabels() {
    QChart* chart = grGraph->chart();
    const QList<QAbstractAxis*> axes = chart->axes(Qt::Horizontal);
    // For example, a plot area 480 pixels wide with kGraphHours at 24 leaves 20 pixels for each
    // label.
    const double perHour = chart->plotArea().width() / kGraphHours;
    // With no axis yet, or a plot area of no width, nothing is changed.
    if (axes.isEmpty() || perHour <= 0) return;
    // The chart cuts a label that does not fit between its ticks (with the
    // margins of its text box) to "...": the hours get a smaller face where
    // the graph is narrow, and stand upright where even that is too wide.
    constexpr int kLabelMargins = 10;
    constexpr int kSmallestPixels = 8;
    QFont face = font();
    int pixels = QFontInfo(face).pixelSize();
    const auto fits = [&] {
        face.setPixelSize(pixels);
        // The widest label is taken to be the last hour's number, and it must fit together with 10
        // pixels of margin.
        return QFontMetrics(face).horizontalAdvance(QString::number(kGraphHours - 1)) + kLabelMargins <= perHour;
    };
    while (!fits() && pixels > kSmallestPixels) --pixels;
    const int angle = fits() ? 0 : -90;
    QAbstractAxis* hours = axes.first();
    // Set only when different, so a repeat call with the same result leaves the axis as it is.
    if (hours->labelsFont() != face) hours->setLabelsFont(face);
    if (hours->labelsAngle() != angle) hours->setLabelsAngle(angle);
}

void TfrmServerControl::ShowGraph(const GraphData& graph) {
    QChart* chart = grGraph->chart();
    // Each call rebuilds the chart. removeAxis hands the axis back to the caller without deleting
    // it, so it is deleted here.
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    // An empty title from the board falls back to the current kind's title.
    chart->setTitle(graph.Title.isEmpty() ? InfoOf(board_->Kind()).Title : graph.Title);

    // The bar set takes the chart's title as its name; each value is converted to double.
    auto* hours = new QBarSet(chart->title());
    for (int64_t value : graph.Values) *hours << double(value);
    auto* series = new QBarSeries;
    series->setObjectName("serHours");
    series->append(hours);
    chart->addSeries(series);

    auto* x = new QBarCategoryAxis;
    // There are always kGraphHours categories, 0 to kGraphHours-1, however many values the graph
    // holds.
    for (int hour = 0; hour < kGraphHours; ++hour) x->append(QString::number(hour));
    x->setTitleText(kGraphXLabel);
    x->setGridLineVisible(false);
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    // The new axis starts with the default face, so the labels are fitted again straight away.
    FitHourLabels();

    // The value axis: its range is the board's, and its labels are in KB, MB
    // or GB when the values are large.
    auto* y = new QCategoryAxis;
    y->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // The start value makes the first label band begin at the range's minimum instead of at the
    // axis default.
    y->setStartValue(double(graph.Range.Min));
    // Each tick is labelled against Range.Max, so every label on the axis shares the unit chosen
    // for the largest value.
    for (int64_t tick : ScaleTicks(graph.Range)) y->append(ScaleLabel(tick, graph.Range.Max), double(tick));
    y->setRange(double(graph.Range.Min), double(graph.Range.Max));
    // An empty label from the board falls back to the current kind's label, as the title does.
    y->setTitleText(graph.YLabel.isEmpty() ? InfoOf(board_->Kind()).YLabel : graph.YLabel);
    y->setGridLineVisible(true);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
}

}  // namespace parvex
