/*
 * Builds a profile host: the host comes first, its administration server and forms are made on it,
 * then the session policy and that server are handed to it, and its session-information hook is
 * set. PolicyOf gets the policy back through the host's interface.
 */
#include "server/profilehost.h"

#include "server/admin/adminforms.h"
#include "server/admin/adminpages.h"
#include "server/admin/adminserver.h"
#include "server/admin/sessionsnapshot.h"
#include "server/policy/sessionpolicy.h"

#include <QDateTime>

namespace parvex {

std::unique_ptr<TActivity> MakeProfileHost(MainLog& mainLog, QObject* parent) {
    auto host = std::make_unique<TActivity>(mainLog, parent);
    auto admin = std::make_unique<AdminServer>(*host);
    InstallAdminForms(*admin, *host);
    host->Attach(std::make_unique<SessionPolicy>(*host), std::move(admin));
    // The message channel's session information is the administration
    // pages' connection text.
    host->SessionInfoText = [](const TMyFtpConnection& session) {
        return RenderConnInfoText(AdminDocDir(), TakeSessionSnapshot(session, true), QDateTime::currentDateTime());
    };
    return host;
}

// The reference dynamic_cast throws std::bad_cast for a host whose policy is not a SessionPolicy,
// such as one not built by MakeProfileHost.
SessionPolicy& PolicyOf(TActivity& host) { return dynamic_cast<SessionPolicy&>(host.Policy()); }

}  // namespace parvex
