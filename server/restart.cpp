#include "server/restart.h"

#include "datamodel/helpers.h"
#include "link/messagechannel.h"

#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace parvex {

namespace {

std::string ProcessName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

bool RunningAsSystemdService() {
    const char* invocation = std::getenv("INVOCATION_ID");
    if (!invocation || !*invocation) return false;
    // A shell in a terminal that a user service started inherits the id too;
    // only a process systemd started itself is the unit's main process.
    return ProcessName(::getppid()) == "systemd";
}

int RestartExitCode() { return RunningAsSystemdService() ? kServiceRestartExitCode : 0; }

void StartRestartHelper() {
    if (RunningAsSystemdService()) return;

    const std::filesystem::path program = ProgramPath();
    const std::filesystem::path helper = program.parent_path() / "Relaunch";
    if (::access(helper.c_str(), X_OK) != 0)
        throw Exception("The restart helper is missing: " + helper.string());

    const QStringList arguments{QString::number(::getpid()), QString::fromStdString(program.string()),
                                QStringLiteral("/delay")};
    if (!QProcess::startDetached(QString::fromStdString(helper.string()), arguments))
        throw Exception("Unable to start the restart helper " + helper.string());
}

}  // namespace parvex
