#include "config/commandline.h"

namespace parvex {

UtilityCommandLine ParseUtilityCommandLine(const QStringList& arguments) {
    UtilityCommandLine line;
    if (arguments.size() < 2) return line;
    const QString& first = arguments.at(1);
    if (first == "/delay") {
        line.delay = true;
    } else if (first.left(2).toLower() == "/p") {
        bool number = false;
        const int profile = first.mid(2).toInt(&number);
        line.profile = number ? profile : 1;
    }
    return line;
}

}  // namespace parvex
