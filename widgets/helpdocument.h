// The programs' help document: the page index.html in a Help folder, opened
// in the desktop's browser. Where it is missing, the companion package that
// brings it is offered first (widgets/missingcomponent.h).
#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <string>

class QWidget;

namespace parvex {

// Opens the desktop's browser at a page; false when none opened it.
using UrlOpener = std::function<bool(const QUrl& url)>;

// The text a program shows when no browser opened Target (a page's address
// or a file's path).
QString UnableToOpenText(const QString& target);

// Shows HelpFolder's index.html with OpenUrl, after offering the help
// package where it is missing. Empty when the page was opened or is still
// missing (the offer has said why), else the text to show.
QString OpenHelpDocument(const QString& helpFolder, const UrlOpener& openUrl, QWidget* parent);

}  // namespace parvex
