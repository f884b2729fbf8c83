// Operating-system account logons.
//
// An FTP login name without an account of its own may be an account of the
// machine (when the profile allows it). The check goes through PAM, service
// "parvex" (scripts/pam/parvex, installed as /etc/pam.d/parvex), behind the
// TNTLogon interface so that tests can put their own check in its place.
// System accounts never log on this way: names listed in /etc/ftpusers and
// accounts with a user id below 1000 are refused before PAM is asked.
//
// A logon may wait for a slow backend (and PAM's delay after a failure):
// call it on a worker thread, never on the server's event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace parvex {

class TNTLogon {
public:
    virtual ~TNTLogon() = default;

    std::string UserName;
    std::string DomainName;  // carried for the account's full name; Linux logons have no domain
    std::string Password;

    // True when the operating system accepts the account with the password
    // and lets it log on now. ErrorCode is 0 after success, otherwise the
    // reason (for PAM, its result code).
    virtual bool Logon() = 0;
    int ErrorCode = 0;
};

// Which accounts are system accounts.
struct SystemAccountRule {
    std::string ftpUsersFile = "/etc/ftpusers";  // one name a line, '#' starts a comment
    uint32_t firstUserId = 1000;
    // The account's user id, or nothing when the machine has no such account.
    std::function<std::optional<uint32_t>(const std::string& name)> userId;
};

// The machine's own lookup (getpwnam).
std::optional<uint32_t> MachineUserId(const std::string& name);

// True when the name may not log on: listed in the ftpusers file, unknown
// to the machine, or with a user id below the first user id.
bool IsSystemAccount(const std::string& name, const SystemAccountRule& rule);

// The logon through PAM.
class PamLogon final : public TNTLogon {
public:
    explicit PamLogon(SystemAccountRule rule = {});
    bool Logon() override;

    static constexpr const char* kServiceName = "parvex";

private:
    SystemAccountRule rule_;
};

}  // namespace parvex
