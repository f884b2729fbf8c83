#include "config/gui/servercontrol.h"

#include "config/gui/pageform.h"
#include "config/servercontrol.h"

#include <QFrame>
#include <QLabel>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvex {

TfrmServerControl::TfrmServerControl(ServerControl& control, std::function<int()> selectedProfile, QWidget* parent)
    : QWidget(parent), control_(control), selectedProfile_(std::move(selectedProfile)) {
    setObjectName("frmServerControl");
    auto* layout = new QVBoxLayout(this);

    lblHeader = new QLabel("This screen controls the FTP Server. For a more complete set of controls open or embed "
                           "the Remote Administrator.",
                           this);
    lblHeader->setObjectName("pnlHeader");
    lblHeader->setWordWrap(true);
    lblHeader->setFrameShape(QFrame::StyledPanel);
    lblHeader->setMargin(6);
    layout->addWidget(lblHeader);

    auto* tools = new QToolBar(this);
    tools->setObjectName("tbControl");
    btnStart = MakeToolButton(this, "btnStart", "Start", "START servicing the selected Profile", QStyle::SP_MediaPlay);
    btnStop = MakeToolButton(this, "btnStop", "Stop", "STOP servicing the selected Profile", QStyle::SP_MediaStop);
    btnRestart = MakeToolButton(this, "btnRestart", "Restart", "Close the FTP Server application and restart it.",
                            QStyle::SP_BrowserReload);
    btnReInit = MakeToolButton(this, "btnReInit", "Re-read", "Force the server to re-read the system options...",
                           QStyle::SP_FileDialogContentsView);
    for (QToolButton* button : {btnStart, btnStop, btnRestart, btnReInit}) tools->addWidget(button);
    // Clicked by the main window only.
    for (QAction* action : tools->actions())
        if (tools->widgetForAction(action) == btnReInit) action->setVisible(false);
    layout->addWidget(tools);

    lblState = new QLabel(this);
    lblState->setObjectName("lblState");
    layout->addWidget(lblState);

    pnlGraph = new QWidget(this);
    pnlGraph->setObjectName("pnlGraph");
    layout->addWidget(pnlGraph, 1);

    connect(btnStart, &QToolButton::clicked, this, &TfrmServerControl::btnStartClick);
    connect(btnStop, &QToolButton::clicked, this, &TfrmServerControl::btnStopClick);
    connect(btnRestart, &QToolButton::clicked, this, &TfrmServerControl::btnRestartClick);
    connect(btnReInit, &QToolButton::clicked, this, &TfrmServerControl::btnReinitializeClick);
    connect(&control_, &ServerControl::StateChanged, this, &TfrmServerControl::ShowState);
    btnStart->setEnabled(false);
    btnStop->setEnabled(false);
}

void TfrmServerControl::ShowState(int profile, bool active) {
    if (profile != selectedProfile_()) return;
    btnStart->setEnabled(!active);
    btnStop->setEnabled(!btnStart->isEnabled());
    lblState->setText(active ? QString("Profile %1 is serving.").arg(profile)
                             : QString("Profile %1 is not serving.").arg(profile));
}

void TfrmServerControl::btnStartClick() { control_.Start(selectedProfile_()); }

void TfrmServerControl::btnStopClick() { control_.Stop(selectedProfile_()); }

void TfrmServerControl::btnRestartClick() { control_.Restart(selectedProfile_()); }

void TfrmServerControl::btnReinitializeClick() { control_.Reinitialize(selectedProfile_()); }

}  // namespace parvex
