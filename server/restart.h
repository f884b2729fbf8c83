// How the server comes back after the "restart" command (message channel and
// administration pages).
//
// Started from a terminal, a desktop or a script, the server starts the small
// helper program Relaunch beside itself and ends; Relaunch waits until this
// process has ended and starts the server again with "/delay".
//
// Under systemd the service manager owns the process: a helper started from
// the service would be killed with the rest of the unit's control group when
// the main process ends, and a server it started would not be the unit's main
// process. So under systemd the server starts no helper and ends with the exit
// code kServiceRestartExitCode, and the unit brings it back:
//
//   [Service]
//   ExecStart=/opt/parvex/DvFtpSrv
//   Restart=on-failure
//   RestartForceExitStatus=75
//   SuccessExitStatus=75
//
// (SuccessExitStatus keeps a restart from being reported as a failure;
// RestartForceExitStatus restarts it whatever Restart= says.) ExecStart must
// start DvFtpSrv itself, not a shell that runs it, so that the server is the
// unit's main process.
#pragma once

#include <string>

namespace parvex {

inline constexpr int kServiceRestartExitCode = 75;

// True when this process is the main process of a systemd service: systemd
// gave it an invocation id and is its parent.
bool RunningAsSystemdService();

// The exit code with which the program ends for a restart: 75 under systemd,
// else 0.
int RestartExitCode();

// Prepares the restart: under systemd nothing; otherwise starts
// "<program folder>/Relaunch <pid> <program> /delay" detached, for this
// process and program. Throws Exception when the helper is missing or cannot
// be started.
void StartRestartHelper();

}  // namespace parvex
