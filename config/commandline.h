// The configuration utility's command line. Only the first argument counts:
//
//   /delay   wait 2 seconds before the server is first asked (exact text)
//   /p<n>    select profile n ("/p" in either case; n is 1 when it is no number)
#pragma once

#include <QStringList>

#include <optional>

namespace parvex {

struct UtilityCommandLine {
    bool delay = false;
    std::optional<int> profile;
};

// Arguments as QCoreApplication::arguments() gives them (the program first).
UtilityCommandLine ParseUtilityCommandLine(const QStringList& arguments);

}  // namespace parvex
