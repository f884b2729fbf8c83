// A profile's host with the rooms that work for it: its session policy and
// its administration service with the pages' forms. The program's core builds
// each profile here; the host itself knows them only through its interfaces.
#pragma once

#include "server/host/activity.h"

#include <memory>

class QObject;

namespace parvex {

class MainLog;
class SessionPolicy;

std::unique_ptr<TActivity> MakeProfileHost(MainLog& mainLog, QObject* parent = nullptr);

// The session policy of a host MakeProfileHost built.
SessionPolicy& PolicyOf(TActivity& host);

}  // namespace parvex
