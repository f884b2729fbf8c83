// The icons of the utility's page bar and of the control board's tool bars,
// drawn at whatever size they are shown, so that every icon of a bar has the
// bar's size (the desktop's stock icons come in 16 or 32 pixels only, and a
// stock icon may not say what the button does).
#pragma once

#include <QIcon>

namespace parvex {

enum class ToolIcon {
    // the page bar
    Control,
    Profiles,
    Options,
    OpenSessions,
    Users,
    LogUtility,
    Events,
    Plugins,
    // the control board
    Start,
    Stop,
    Restart,
    CloseAll,
    RemoteAdmin,
    Embed,
    ShowGraph,
    Reread,
    Back,
    Forward,
    Home,
    Refresh,
};

QIcon MakeToolIcon(ToolIcon icon);

}  // namespace parvex
