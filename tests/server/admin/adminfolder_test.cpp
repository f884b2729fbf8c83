// The shipped administration folder: every template the pages load is there,
// holds the tags its page builder fills and the exact field names its form
// handler reads, and every file the pages refer to is shipped too.
#include "server/admin/htmlfilelist.h"
#include "server/admin/templateobject.h"
#include "server/http/fixednames.h"

#include "datamodel/datafile.h"
#include "datamodel/helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

namespace parvex {
namespace {

// Adjacent string literals join, so the build must define PARVEX_SOURCE_DIR as a string literal.
// Every test reads the shipped folder in place under the source tree.
const std::string kAdmin = PARVEX_SOURCE_DIR "/admin";

// Names are lowered so a template may write its tags in any case and still match the all-lowercase
// expectations below. Repeated tags collapse into one entry of the set.
std::set<std::string> TagNames(const std::string& templateName) {
    TTemplateObject page;
    page.LoadTemplate(kAdmin, templateName);
    std::set<std::string> names;
    for (int i = 0; i < page.Count(); ++i) names.insert(LowerCase(page.Items(i).Name));
    return names;
}

// A missing or unreadable file reads as "", so the finds below simply fail rather than throw. That
// is also why an empty file needs its own existence check.
std::string Text(const std::string& name) {
    const auto path = FindFileIgnoringCase(kAdmin, name);
    return path ? ReadDataFile(*path).value_or("") : "";
}

// Each case lists the tags that must be present. Extra tags in a template are allowed; only a
// missing one fails.
TEST(AdminFolder, TemplatesHoldTheTagsTheirBuildersFill) {
    // One set serves the admin and result pages, and the result page is checked under both
    // spellings of its name.
    const std::set<std::string> result = {"header", "lastmethod", "active", "numsessions", "result", "page", "ipport"};
    const std::set<std::string> user = {"usergroup", "login", "password", "passvis", "email", "fullname", "phone",
                                        "fax", "address", "acceptips", "checked", "multiple", "hidden", "system",
                                        "canzip", "canunzip", "cancopy", "canexec", "canchangepass", "canread",
                                        "canwrite", "canmkd", "canrmd", "candele", "home", "speedlimit", "quota",
                                        "usermessage", "goodbye"};
    const std::set<std::string> profile = {"port", "ips", "banner", "timeout", "anoncheck", "speedlimit", "banretries",
                                           "banhours", "kickretries", "banactive", "kickactive", "multiuser",
                                           "remoteadmin", "adminlogin", "adminpass", "adminport", "maxusers",
                                           "servername", "anonmessage", "usermessage", "goodbye", "allowedips",
                                           "disallowedips"};
    const std::set<std::string> statistics = {"startmonth", "startday", "startyear", "endmonth",
                                              "endday",     "endyear",  "user",      "filename"};
    const std::set<std::string> connInfo = {"login", "username", "onlinesince", "currenttime", "ipaddress",
                                            "downloadrate", "downloadbytes", "uploadrate", "uploadbytes",
                                            "downloadfiles", "uploadfiles", "log", "name", "email", "phone", "fax",
                                            "address"};
    struct Case {
        const char* name;
        std::set<std::string> tags;
    } cases[] = {
        {"pgadmin.htm", result},          {"pgresult.htm", result},         {"pgResult.htm", result},
        {"pghead.htm", {"header", "active"}}, {"pgmain.htm", {"page"}},
        {"login.tpl", {"header"}},
        {"UserProperties.html", user},    {"NewUserProperties.html", user}, {"ProfileProperties.html", profile},
        {"pgStatistics.htm", statistics}, {"pgConnInfo.html", connInfo},    {"pgConnInfo.txt", connInfo},
    };
    for (const Case& c : cases) {
        const std::set<std::string> found = TagNames(c.name);
        // The message names the page and the missing tag in the template's own "[tg name]" form.
        for (const std::string& tag : c.tags) EXPECT_TRUE(found.count(tag)) << c.name << " lacks [tg " << tag << "]";
    }
    // Only the HTML connection page must offer a refresh tag, not its text counterpart.
    EXPECT_TRUE(TagNames("pgConnInfo.html").count("refresh"));
}

TEST(AdminFolder, FormsCarryTheFieldNamesTheirHandlersRead) {
    struct Case {
        const char* name;
        const char* action;
        std::vector<std::string> fields;
    } cases[] = {
        {"login.tpl", "/login", {"edtLogin", "edtPassword"}},
        {"UserProperties.html", "/edituser",
         {"edtLogin", "edtPassword", "edtFullname", "edtPhone", "edtFax", "edtEmail", "edtAddress", "edtHome",
          "edtAcceptIPs", "edtBlocked", "edtSpeedLimit", "edtQuota", "edtUserMessage", "edtGoodbye", "edtMultiple",
          "edtHidden", "edtSystem", "edtCanZip", "edtCanUnZip", "edtCanCopy", "edtCanExec", "edtCanChangePass",
          "edtCanRead", "edtCanWrite", "edtCanMkd", "edtCanRmd", "edtCanDele"}},
        {"NewUserProperties.html", "/adduser", {"edtLogin", "edtPassword", "edtHome", "edtCanDele", "edtBlocked"}},
        {"ProfileProperties.html", "/preferences",
         {"edtPort", "edtIPs", "edtBanner", "edtTimeout", "edtAllowAnonymous", "edtMultiConnect", "edtRemoteAdmin",
          "edtAdminLogin", "edtAdminPass", "edtAdminPort", "edtMaxUsers", "edtServerName", "edtAnonMessage",
          "edtUserMessage", "edtGoodbye", "edtAllowedIPs", "edtDisAllowedIPs", "edtSpeedLimit", "edtBanRetries",
          "edtBanHours", "edtKickRetries", "edtBanActive", "edtKickActive"}},
        {"pgStatistics.htm", "/statistics",
         {"StartMonth", "StartDay", "StartYear", "EndMonth", "EndDay", "EndYear", "edtUser", "edtFilename",
          "ReportType", "cbxPlain", "cbxUser", "cbxFile"}},
    };
    for (const Case& c : cases) {
        const std::string text = Text(c.name);
        // The opening tag must match character for character: method first, then the action the
        // handler serves.
        EXPECT_NE(text.find("<form method=\"post\" action=\"" + std::string(c.action) + "\">"), std::string::npos)
            << c.name;
        for (const std::string& field : c.fields) {
            // Field names are matched with exact case, unlike the lowered tag names above, because
            // the handler reads them as written.
            EXPECT_NE(text.find("name=\"" + field + "\""), std::string::npos) << c.name << " lacks " << field;
        }
    }
    // The group selection comes from the page builder, inside the form.
    EXPECT_NE(Text("UserProperties.html").find("[tg usergroup]"), std::string::npos);
    // Ticked boxes are sent as "on": no box carries a value of its own.
    for (const char* name : {"UserProperties.html", "ProfileProperties.html", "pgStatistics.htm"}) {
        // The regex catches a value attribute anywhere before the box's closing bracket. A box
        // with its own value would post that value instead of "on".
        EXPECT_FALSE(std::regex_search(Text(name), std::regex("type=\"checkbox\"[^>]*value="))) << name;
    }
}

TEST(AdminFolder, EveryFileThePagesReferToIsShipped) {
    // References holding '[' are skipped because a tag fills them at render time. For example,
    // href="style.css" captures style.css, while href="[tg page]" is not captured.
    const std::regex reference("(?:src|href)=\"([^\"\\[]+)\"");
    for (const auto& entry : std::filesystem::directory_iterator(kAdmin)) {
        const std::string name = entry.path().filename().string();
        const std::string text = ReadDataFile(entry.path().string()).value_or("");
        // Pictures are binary and hold no references. They are read but not searched.
        if (name.ends_with(".gif") || name.ends_with(".png")) continue;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), reference); it != std::sregex_iterator(); ++it) {
            const std::string target = (*it)[1];
            // A target without a dot, such as "Stopit", is a command link, not a file.
            if (target.find('.') == std::string::npos || target == "index.html") continue;  // commands, the main page
            EXPECT_TRUE(FindFileIgnoringCase(kAdmin, target)) << name << " refers to " << target;
        }
    }
    // A browser that has not logged in gets the login page for every file,
    // so that page refers to none.
    EXPECT_FALSE(std::regex_search(Text("login.tpl"), reference));
    // The folder listing's pictures.
    for (bool folder : {true, false}) {
        // Each icon chosen for a folder or for these kinds of file must start with the GIF89a
        // signature. A missing icon reads as "" and fails the comparison.
        for (const char* file : {"a.html", "a.txt", "a.exe", "a.png", "a.log"}) {
            const std::string icon = IconForFile(folder, file);
            EXPECT_EQ(Text(icon).substr(0, 6), "GIF89a") << icon;
        }
    }
    // Both checks are needed because Text returns "" for a missing file as well as an empty one.
    EXPECT_TRUE(FindFileIgnoringCase(kAdmin, "Empty.txt"));
    EXPECT_EQ(Text("Empty.txt"), "");
}

TEST(AdminFolder, RenderedPagesKeepNoTag) {
    for (const auto& entry : std::filesystem::directory_iterator(kAdmin)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".gif") || name.ends_with(".png")) continue;
        TTemplateObject page;
        page.LoadFromFile(entry.path().string());
        // Filling every tag with "x" should consume all markers, so any "[tg" left over is a tag
        // the renderer did not recognise.
        page.SetAllHtml("x");
        // The text is lowered so leftovers written as "[TG" or "[Tg" are caught too.
        const std::string rendered = LowerCase(page.RenderText());
        EXPECT_EQ(rendered.find("[tg"), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace parvex
