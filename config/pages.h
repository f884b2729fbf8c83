// The pages of the configuration utility's main window and what the window
// asks of the form that a page hosts.
//
// The window has eight pages; each hosts at most one page form at a time.
// The control board is made once and kept; every other page form exists only
// while its page is the active page and is closed (which saves it) when the
// page is left, the profile changes (for the pages that follow the profile)
// or the window closes.
#pragma once

#include <array>
#include <memory>
#include <string>

namespace parvex {

enum class PageIndex : int {
    Control = 0,
    Users = 1,
    Options = 2,
    OpenSessions = 3,
    Profiles = 4,
    LogUtility = 5,
    Events = 6,
    Plugins = 7,
};
inline constexpr int kPageCount = 8;

struct PageInfo {
    PageIndex index;
    const char* name;        // the part of the component names: tsControl, btnBarControl...
    const char* tabCaption;  // the page tab
    const char* barCaption;  // the bar button
    const char* menuCaption; // the View menu item
    const char* shortcut;    // the View menu item's shortcut; "" for none
};

// The pages in index order.
const std::array<PageInfo, kPageCount>& Pages();
const PageInfo& Page(PageIndex index);
// The bar's buttons, top to bottom.
const std::array<PageIndex, kPageCount>& BarOrder();

// What the server must do after a page was saved, asked for by the options
// page: restart the program (an address or port changed), stop and start the
// profile's service, or only re-read the settings.
struct ServerActions {
    bool RebootNeeded = false;
    bool RestartNeeded = false;
    bool ReinitNeeded = false;

    bool Any() const { return RebootNeeded || RestartNeeded || ReinitNeeded; }
};

// A page form as the main window sees it.
class ConfigPage {
public:
    virtual ~ConfigPage() = default;

    // The page's opening routines for the selected profile.
    virtual void OpenPage(int profile) = 0;
    // Saves what the page holds and lets go of it. Throws std::exception with
    // a message for the administrator when something cannot be saved; the
    // page then stays open as it was.
    virtual void ClosePage() = 0;
    // After ClosePage: what the server must do (the options page).
    virtual ServerActions PendingActions() const { return {}; }
    // Whether the page is saved and opened anew when the profile changes
    // (options, events, plug-ins).
    virtual bool FollowsProfile() const { return false; }
    // Frees the page form. Widgets leave their host at once and are deleted
    // from the event loop, so that a page may be closed from one of its own
    // handlers.
    virtual void Release() { delete this; }
};

struct PageRelease {
    void operator()(ConfigPage* page) const {
        if (page) page->Release();
    }
};
using PagePtr = std::unique_ptr<ConfigPage, PageRelease>;

// Makes the page forms (the main window's hosts).
class PageFactory {
public:
    virtual ~PageFactory() = default;
    // The form of a page other than the control board, or none for a page
    // that has no form.
    virtual PagePtr CreatePage(PageIndex index) = 0;
};

}  // namespace parvex
