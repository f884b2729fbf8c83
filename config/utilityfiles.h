// Where the configuration utility keeps its own files, and the web
// addresses of its menus.
//
// Beside the program: its settings file (DvFTPCfg.ini: the channel client's
// section, the window placement in section ConfigMainForm, the web addresses
// in section Links) and the help (Help/index.html). The product's fixed file
// names are found ignoring case.
#pragma once

#include <QString>

namespace parvex {

// The path of the file of that name in the folder, found ignoring case; ""
// when there is none.
QString FindFileIgnoringCase(const QString& folder, const QString& name);

// The folder of the running utility.
QString UtilityFolder();
// The utility's settings file: "dvFtpCfg.ini" beside it, found ignoring case;
// the program's own ini file when there is none yet.
QString UtilitySettingsFile();
// The help's folder beside the utility (its page is index.html).
QString HelpFolder();

// The web addresses of the menus and pages, section Links of the settings
// file (keys as below), with these defaults.
struct UtilityLinks {
    QString Homepage;        // "Homepage": the product's page
    QString MakerHomepage;   // "MakerHomepage"
    QString Product1Caption; // "Product1Caption", "Product1Url"
    QString Product1Url;
    QString Product2Caption; // "Product2Caption", "Product2Url"
    QString Product2Url;
    QString ForumUrl;        // "ForumUrl"
    QString SupportUrl;      // "SupportUrl"
};
UtilityLinks ReadUtilityLinks();

}  // namespace parvex
