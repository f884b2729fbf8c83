/*
 * Opens the help's index.html through the given opener and offers to fetch the help package when
 * the file is missing. It returns the message to show, which is empty when there is nothing to
 * say.
 */
#include "widgets/helpdocument.h"

#include "package/package.h"
#include "widgets/missingcomponent.h"

#include <QFileInfo>

namespace parvex {

QString UnableToOpenText(const QString& target) { return "Unable to open " + target; }

QString OpenHelpDocument(const QString& helpFolder, const UrlOpener& openUrl, QWidget* parent) {
    const QString help = helpFolder + "/index.html";
    if (!QFileInfo::exists(help)) {
        const PackageSettings packages = ReadPackageSettings();
        ShowMissingComponent("Parvex Help Document",
                             "Your Parvex HELP document is missing. You can select to download and install the help "
                             "file below or open a page with download instructions.",
                             packages.FtpHost, "/pub/parvex", "pvrhelp.zip",
                             (helpFolder + "/pvrhelp.zip").toStdString(), packages.PageURL, parent);
    }
    // Checked again after the offer, since the download may have put the file in place; a file
    // that is still missing returns without another message.
    if (!QFileInfo::exists(help)) return {};
    // Without an opener, or when it fails, the caller gets the path to show.
    if (openUrl && openUrl(QUrl::fromLocalFile(help))) return {};
    return UnableToOpenText(help);
}

}  // namespace parvex
