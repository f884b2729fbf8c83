// The configuration utility's main window without its widgets: the profile
// selector, the page switch with its save-and-close run, the questions after
// the options of a profile changed and the commands they send, the Simple
// view setting, and the start-up (asking for the server, offering to start
// it).
//
// The page forms come from a PageFactory; the control board is the window's
// own and is driven through ServerControl. Questions and messages go through
// Questions. Nothing here waits: the server's answers arrive on the event
// loop.
#pragma once

#include "config/commandline.h"
#include "config/pages.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>

class QWidget;

namespace parvex {

class Questions;
class ServerControl;
class ServerLink;

// Writes GeneralRegistry/ConfigLocation with the running utility's path, so
// that the server and the tray monitor can start it.
void RegisterUtilityLocation();

class ServerMainModel : public QObject {
    Q_OBJECT
public:
    ServerMainModel(ServerControl& control, ServerLink& link, Questions& questions, PageFactory& pages,
                    QObject* parent = nullptr);
    ~ServerMainModel() override;

    void SetDialogParent(QWidget* parent) { dialogParent_ = parent; }

    // --- profile selector -------------------------------------------------
    const QStringList& ProfileItems() const { return items_; }
    // The selected profile: the selector's position + 1; 0 without profiles.
    int SelectedProfile() const { return selected_; }
    // Fills the selector from the profiles file, selects the first profile
    // and runs the profile change.
    void LoadProfileList();
    // Fills the selector again and selects Profile (within range) through
    // the profile change (after a profile was added).
    void ReloadProfileList(int profile);
    // The administrator picked another profile (cbxProfilesChange). False
    // when the open page could not be saved: the selection then stays.
    bool ChangeProfile(int profile);
    // Sets the selection without the profile change (before the options page
    // opens for that profile).
    void SelectProfileDirectly(int profile);
    // Fills the selector again with the profiles' current names, addresses
    // and ports, keeping the selection (after a profile's properties changed).
    void RefreshProfileItems();
    // A profile's FTP address or port changed outside the options page: the
    // question the options page asks after such a change, and on Yes the
    // restart of the server program, which listens on the old ones until then.
    void ProfileAddressChanged(int profile);

    // --- pages ------------------------------------------------------------
    PageIndex ActivePage() const { return active_; }
    // The open page form (none on the control page).
    ConfigPage* OpenForm() const { return open_.get(); }
    // The page switch (pcPagesChange). False when the open page could not be
    // saved: it stays the active page.
    bool SwitchPage(PageIndex index);
    // The window messages of the profiles page: switch to the options or the
    // control page from the event loop, after the caller's handler is done.
    void PostShowOptions();
    void PostShowControl();
    // The close run of the window: saves and closes the open page with the
    // same questions as a page switch; a page that cannot be saved asks
    // whether to close all the same. Then runs once the server has been told
    // what it must do (at once when there is nothing to tell). False, and
    // Then never runs, when the window is to stay.
    bool CloseRun(std::function<void()> then);

    // Set by the editors whose changes the server must re-read.
    bool DataChanged() const { return dataChanged_; }
    void SetDataChanged() { dataChanged_ = true; }
    // Every profile re-reads its settings: after a change of what all
    // profiles share and hold in memory (the groups). The close run waits
    // until the server has taken these commands.
    void ReinitializeEveryProfile();

    // General/SimpleView of the profiles file.
    bool SimpleView() const;
    void SetSimpleView(bool simple);

    // --- start-up ---------------------------------------------------------
    // Registers the utility, fills the selector, selects the profile of
    // /p<n>, opens the control page, and (after 2 seconds with /delay) asks
    // whether the server runs, offering to start it.
    void StartUp(const UtilityCommandLine& commandLine);
    std::chrono::milliseconds StartDelay{2000};
    std::chrono::milliseconds PollInterval{1000};
    std::chrono::milliseconds SettleTime{2000};
    int PollRounds = 11;

signals:
    void ProfileItemsChanged(const QStringList& items, int selectedIndex);
    void SelectedProfileChanged(int profile);
    void ActivePageChanged(PageIndex index);
    // The start-up's question has been answered (or was not needed): the
    // splash may go.
    void StartUpFinished();

private:
    // Saves and closes the open page; false when it cannot be saved. Done runs
    // once the server has been told what the page's changes need.
    bool CloseOpenPage(bool leavingPage);
    bool CloseOpenPage(bool leavingPage, std::function<void()> done);
    void OpenPage(PageIndex index);
    void RunServerActions(const ServerActions& actions, int profile, std::function<void()> done);
    // Runs Then once no command of ReinitializeEveryProfile is on its way.
    void AfterCommands(std::function<void()> then);
    void AskForServer();
    void PollServer(int roundsLeft);
    void Error(const QString& text);

    ServerControl& control_;
    ServerLink& link_;
    Questions& questions_;
    PageFactory& pages_;
    QWidget* dialogParent_ = nullptr;

    QStringList items_;
    int selected_ = 0;
    PageIndex active_ = PageIndex::Control;
    PagePtr open_;
    PageIndex openIndex_ = PageIndex::Control;
    int openProfile_ = 0;
    bool dataChanged_ = false;
    bool switching_ = false;
    int commandsOnTheirWay_ = 0;
    std::function<void()> afterCommands_;
};

}  // namespace parvex
