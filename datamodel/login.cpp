// The login decision and the merge of group rights.
#include "datamodel/groups.h"

#include "datamodel/adminpath.h"
#include "datamodel/background.h"

#include "datamodel/helpers.h"
#include "datamodel/logon.h"
#include "datamodel/options.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

namespace parvex {

namespace {

// The home folder of an account made at its logon, with its missing parents;
// only through links the administrator alone could have put on its way
// (the login's own look at the home folder then says why it is refused).
void MakeHomeFolder(const std::string& folder) {
    // Any Exception from the walk is dropped, so a folder that cannot be made never stops the
    // account from being built. The refusal text is not used here.
    try {
        AdminPlace made;
        std::string refusal;
        OpenAdminPath(LocalPath(folder), made, refusal, AdminWalk{.makeFolders = true});
    } catch (const Exception&) {
    }
}

Q_LOGGING_CATEGORY(lcLogin, "parvex.login")

// 0 stands for "no limit", which is more than any number.
int32_t MoreGenerousLimit(int32_t a, int32_t b) { return (a == 0 || b == 0) ? 0 : std::max(a, b); }

// A speed limit caps: 0 ("no limit") adds none, so the other one holds;
// of two limits the smaller holds.
int32_t StricterLimit(int32_t a, int32_t b) {
    // Example: (0, 500) gives 500 and (300, 500) gives 300. Two values of 0 or below give 0, so a
    // negative limit counts as no limit.
    if (a <= 0) return std::max(b, 0);
    if (b <= 0) return a;
    return std::min(a, b);
}

bool IsAnonymousName(std::string_view name) { return SameText(name, "anonymous"); }

// "_manual" is what an empty groups field reads as.
bool StandsForNoGroup(std::string_view name, const TUserGroups& groups) {
    // A real group that carries the no-group name is treated like any other group. Only when no
    // such group exists does the name mean "no group".
    return SameText(name, kNoGroupName) && !groups.FindGroup(name);
}

// An account for an operating-system logon, built from the profile's
// settings for such accounts; nothing when the logon is refused.
std::unique_ptr<TUserProfile> OperatingSystemAccount(const TUserGroups& groups, std::string_view userName,
                                                     std::string_view password, int profile, TNTLogon& logon) {
    // Machine accounts are considered only when the general NTService setting is on and the
    // profile sets NTAllowLogon. Otherwise an unknown name is simply refused.
    if (!ReadGeneralRegistryBool("NTService")) return nullptr;
    TFtpOptionsObject options;
    options.LoadFromProfile(profile);
    if (!options.NTAllowLogon) return nullptr;

    logon.UserName = userName;
    logon.DomainName = options.NTDomain;
    logon.Password = password;
    const bool accepted = logon.Logon();
    // The logon object's copy of the password is overwritten with NUL bytes of the same length as
    // soon as the answer is known. The account keeps its own copy through SetPassword.
    logon.Password.assign(logon.Password.size(), '\0');
    if (!accepted) {
        qCInfo(lcLogin, "Operating-system logon of \"%s\" refused (code %d)", logon.UserName.c_str(), logon.ErrorCode);
        return nullptr;
    }

    // Every right of the new account comes from the profile's NT settings. MergeGroupRights adds
    // the group rights on top at the end.
    auto account = std::make_unique<TUserProfile>();
    account->Groups = options.NTUserGroup;
    account->IsNtUser = true;
    account->UserName = userName;
    account->SetPassword(password);
    account->Date1 = QDateTime::currentDateTime();
    account->CanZip = options.NTCanZip;
    account->CanUnzip = options.NTCanUnZip;
    account->CanCopy = options.NTCanCopy;
    account->CanExec = options.NTCanExec;
    account->CanChangePass = options.NTCanChangePass;
    account->CanRead = options.NTCanRead;
    account->CanWrite = options.NTCanWrite;
    account->CanMkd = options.NTCanMkd;
    account->CanDele = options.NTCanDele;
    account->CanRmd = options.NTCanRmd;
    account->Quota = options.NTQuota;
    account->SpeedLimit = options.NTSpeedLimit;
    account->MultipleLogins = options.AllowMultipleLogins;
    account->MaxClientConnections = options.NumClientLogins;
    try {
        // A home template that cannot be expanded refuses the logon instead of giving the account
        // an unusable home.
        account->HomeDir = ExpandHomeTemplate(options.NTUserLocation, options.DefaultDirectory, userName);
    } catch (const Exception& e) {
        qCWarning(lcLogin, "Operating-system logon of \"%s\" refused: %s", logon.UserName.c_str(), e.what());
        return nullptr;
    }
    // The folder is made only after the home path is known. A failure there does not refuse the
    // logon.
    MakeHomeFolder(account->HomeDir);
    account->FullName = options.NTDomain + "/" + std::string(userName);
    MergeGroupRights(*account, groups);
    return account;
}

}  // namespace

std::vector<std::string> GroupControlledGroups(std::string_view groupsText, const TUserGroups& groups) {
    std::vector<std::string> names;
    // Fields are numbered from 1. Empty fields, as in "a;;b", and names of unknown groups are
    // skipped. A group-controlled name that is listed twice is returned twice.
    for (int i = 1; i <= CountFields(groupsText, ';'); ++i) {
        std::string name = GetField(groupsText, i, ';');
        const TGroupItem* group = name.empty() ? nullptr : groups.FindGroup(name);
        if (group && group->IsGroupControlled()) names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> MissingGroupNames(std::string_view groupsText, const TUserGroups& groups) {
    std::vector<std::string> names;
    for (int i = 1; i <= CountFields(groupsText, ';'); ++i) {
        std::string name = GetField(groupsText, i, ';');
        // Empty fields, existing groups and the no-group name are left out. Example: with only
        // "Staff" defined, "Staff;Guests;" gives just "Guests".
        if (!name.empty() && !StandsForNoGroup(name, groups) && !groups.FindGroup(name)) names.push_back(std::move(name));
    }
    return names;
}

bool NamesNoGroup(std::string_view groupsText, const TUserGroups& groups) {
    for (int i = 1; i <= CountFields(groupsText, ';'); ++i) {
        const std::string name = GetField(groupsText, i, ';');
        // The result is also true when the text has no fields or only empty ones. Any other name,
        // whether a known group or not, makes it false.
        if (!name.empty() && !StandsForNoGroup(name, groups)) return false;
    }
    return true;
}

void MergeGroupRights(TUserProfile& account, const TUserGroups& groups) {
    // Greeting and goodbye come from the first group, in the account's listing order, that has a
    // non-empty one. Later groups cannot replace it.
    bool greetingLent = false, goodbyeLent = false;
    for (const std::string& name : GroupControlledGroups(account.Groups, groups)) {
        const TGroupItem* group = groups.FindGroup(name);
        // FindGroup cannot fail here, because GroupControlledGroups kept only names it found.
        account.AddPermissions(*group);
        // Hidden, System and MultipleLogins can only be switched on by a group, never off.
        account.Hidden = account.Hidden || group->Hidden;
        account.System = account.System || group->System;
        account.MultipleLogins = account.MultipleLogins || group->MultipleLogins;
        // Quota and connection count take the larger value, with 0 beating every number. Example:
        // quota 100 with a group quota of 0 gives 0, meaning no limit. Speed takes the stricter
        // value instead.
        account.Quota = MoreGenerousLimit(account.Quota, group->Quota);
        account.SpeedLimit = StricterLimit(account.SpeedLimit, group->SpeedLimit);
        account.MaxClientConnections = MoreGenerousLimit(account.MaxClientConnections, group->MaxClientConnections);
        if (!greetingLent && !group->Greeting.empty()) {
            account.Greeting = group->Greeting;
            greetingLent = true;
        }
        if (!goodbyeLent && !group->Goodbye.empty()) {
            account.Goodbye = group->Goodbye;
            goodbyeLent = true;
        }
        // An alias is lent only when the account has none linked to the same target. So the
        // account's own aliases and those of earlier groups win.
        for (const auto& alias : group->Aliases)
            if (!account.FindAlias(alias.LinkedTo)) account.Aliases.push_back(alias);
    }
}

std::unique_ptr<TUserProfile> AuthenticateUser(const TUserGroups& groups, std::string_view userName,
                                               std::string_view password, int profile, TNTLogon& logon) {
    const bool anonymousName = IsAnonymousName(userName);
    // A stored account "anonymous" governs the anonymous login in whatever
    // letter case it is typed: "ANONYMOUS" must not slip past a blocked one.
    const std::string stored = anonymousName ? FindUserRecordAnyCase(userName) : FindUserRecord(userName);
    // A name without a stored record goes to the operating-system logon. The exception is the
    // anonymous name, which the profile's anonymous settings below handle.
    if (stored.empty() && !anonymousName)
        return OperatingSystemAccount(groups, userName, password, profile, logon);

    auto account = std::make_unique<TUserProfile>();
    // This is a starting value. The anonymous branch replaces it; for a stored record it stays
    // unless ParseRecord sets it.
    account->MaxClientConnections = 99;
    if (stored.empty()) {
        TFtpOptionsObject options;
        options.LoadFromProfile(profile);
        // Anonymous logins need the profile's Anonymous option. The account built here can only
        // read, starts in AnonymousDirectory, and belongs to the AnonymousGroup groups.
        if (!options.Anonymous) return nullptr;
        account->CanRead = true;
        account->SpeedLimit = options.SpeedLimit;
        account->MultipleLogins = options.AllowMultipleLogins;
        account->MaxClientConnections = options.NumClientLogins;
        account->UserName = userName;
        account->SetPassword(password);
        account->Groups = options.AnonymousGroup;
        account->HomeDir = options.AnonymousDirectory;
        // Setting the server list to the current profile makes the server check below pass for
        // this account.
        account->ServerList = std::to_string(profile);
    } else {
        account->ParseRecord(stored);
    }

    const std::string servers = Trim(account->ServerList);
    // An empty server list allows every profile. Otherwise the profile number must be one of the
    // comma-separated entries: "1,3" admits profiles 1 and 3 only. This check comes before any
    // password comparison.
    if (!servers.empty() && !ListContains(servers, std::to_string(profile), ',')) return nullptr;
    // Group rights are merged before the password check, so the returned account already carries
    // them.
    MergeGroupRights(*account, groups);

    if (SamePassword(account->GetPassword(), password)) return account;
    // The anonymous name logs on with any non-empty password, even one that does not match, and
    // this holds for a stored anonymous account too. An empty password is accepted only when it
    // matches.
    if (anonymousName && !password.empty()) return account;
    return nullptr;
}

std::unique_ptr<TUserProfile> AuthenticateUser(const TUserGroups& groups, std::string_view userName,
                                               std::string_view password, int profile) {
    // This overload uses a PamLogon with the default system-account rule.
    PamLogon logon;
    return AuthenticateUser(groups, userName, password, profile, logon);
}

void AuthenticateUserAsync(std::shared_ptr<const TUserGroups> groups, std::string userName, std::string password,
                           int profile, QObject* context, LoginDone done, LogonFactory makeLogon) {
    // QPointer follows the context object and reads null once that object is destroyed.
    // PostToReceiver is handed this tracked pointer rather than the raw one.
    QPointer<QObject> target(context);
    // The task copies the shared group list, which keeps it alive while it runs, along with the
    // name, profile and callbacks. The password is moved in so that this copy can be wiped after
    // use.
    QThreadPool::globalInstance()->start([=, password = std::move(password)]() mutable {
        std::shared_ptr<TUserProfile> account;
        std::string error;
        try {
            // The logon object is made on the worker thread: from the factory when one is given,
            // otherwise as a PamLogon.
            std::unique_ptr<TNTLogon> logon = makeLogon ? makeLogon() : std::make_unique<PamLogon>();
            account = AuthenticateUser(*groups, userName, password, profile, *logon);
        } catch (const std::exception& e) {
            // Any exception becomes the error text and leaves the account null. The callback is
            // posted in every case: with an account, with a null account and empty error
            // (refused), or with an error.
            error = e.what();
        }
        // The task's password copy is overwritten with NULs before the result is posted.
        password.assign(password.size(), '\0');
        PostToReceiver(target, [done, account, error] {
            // The account is held in a shared pointer so that the posted lambda can capture it by
            // copy. done receives a new unique_ptr holding the moved account, or null.
            done(account ? std::make_unique<TUserProfile>(std::move(*account)) : nullptr, error);
        });
    });
}

}  // namespace parvex
