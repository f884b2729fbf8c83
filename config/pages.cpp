/*
 * Holds the table of the main window's eight pages and the bar's button order, each built on the
 * first call and returned by reference afterwards. Page looks an entry up by position through
 * at(), so an index outside 0..7 throws std::out_of_range.
 */
#include "config/pages.h"

namespace parvex {

const std::array<PageInfo, kPageCount>& Pages() {
    // The entries must stay in PageIndex order, because Page reads the entry at the index's
    // position; the plug-in page has no shortcut.
    static const std::array<PageInfo, kPageCount> pages{{
        {PageIndex::Control, "Control", "Control", "Control", "&Control board", "Ctrl+1"},
        {PageIndex::Users, "Users", "Users", "Users", "&User database", "Ctrl+5"},
        {PageIndex::Options, "Options", "Options", "Options", "Server &Options", "Ctrl+3"},
        {PageIndex::OpenSessions, "OpenSessions", "Open Sessions", "Open sessions", "&Open Sessions", "Ctrl+4"},
        {PageIndex::Profiles, "Profiles", "Profiles", "Profiles", "Profiles", "Ctrl+2"},
        {PageIndex::LogUtility, "LogUtility", "Log utility", "Log utility", "Log utility", "Ctrl+6"},
        {PageIndex::Events, "Events", "Events", "Events", "System Events", "Ctrl+7"},
        {PageIndex::Plugins, "Plugins", "Plug-in", "Plug-in", "Plug-in", ""},
    }};
    return pages;
}

const PageInfo& Page(PageIndex index) { return Pages().at(size_t(index)); }

const std::array<PageIndex, kPageCount>& BarOrder() {
    // The bar's order differs from the index order: profiles come second and users fifth.
    static const std::array<PageIndex, kPageCount> order{
        PageIndex::Control,    PageIndex::Profiles, PageIndex::Options, PageIndex::OpenSessions,
        PageIndex::Users,      PageIndex::LogUtility, PageIndex::Events, PageIndex::Plugins,
    };
    return order;
}

}  // namespace parvex
