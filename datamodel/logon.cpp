// Operating-system account logons through PAM.
#include "datamodel/logon.h"

#include "datamodel/datafile.h"
#include "datamodel/helpers.h"

#include <QLoggingCategory>

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>
#include <vector>

namespace parvex {

namespace {

Q_LOGGING_CATEGORY(lcLogon, "parvex.logon")

bool ListedInFtpUsers(const std::string& name, const std::string& file) {
    std::optional<std::string> content;
    try {
        content = ReadDataFile(file);
    } catch (const Exception& e) {
        // Unreadable: every account could be listed, so none logs on.
        qCWarning(lcLogon, "%s", e.what());
        return true;
    }
    // A missing file lists no one, so only the user-id rule then applies.
    if (!content) return false;
    for (const auto& line : SplitLines(*content)) {
        // Text after '#' is dropped and the rest is trimmed; the name must then match exactly,
        // letter case included. Example: "root  # admin" lists root.
        const std::string entry = Trim(line.substr(0, line.find('#')));
        if (entry == name) return true;
    }
    return false;
}

// Answers PAM's questions: the password for hidden prompts, the user name
// for echoed ones; messages get empty answers.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    // Counts outside 1..PAM_MAX_NUM_MSG are refused before any memory is touched.
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    if (!responses) {
        // Some modules pass no answer list with messages that need none.
        for (int i = 0; i < count; ++i)
            if (messages[i]->msg_style != PAM_ERROR_MSG && messages[i]->msg_style != PAM_TEXT_INFO) return PAM_CONV_ERR;
        return PAM_SUCCESS;
    }
    const auto* logon = static_cast<const TNTLogon*>(data);
    // calloc leaves each resp null and each resp_retcode 0, so message-only entries need no more
    // work. PAM releases the array and each strdup'd answer with free, which is why malloc-family
    // allocation is used.
    auto* answers = static_cast<pam_response*>(std::calloc(size_t(count), sizeof(pam_response)));
    if (!answers) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char* answer = nullptr;
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF: answer = logon->Password.c_str(); break;
        case PAM_PROMPT_ECHO_ON: answer = logon->UserName.c_str(); break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO: break;
        default:
            // An unknown prompt style frees the answers made so far and fails the whole
            // conversation.
            for (int j = 0; j < i; ++j) std::free(answers[j].resp);
            std::free(answers);
            return PAM_CONV_ERR;
        }
        if (answer && !(answers[i].resp = ::strdup(answer))) {
            for (int j = 0; j < i; ++j) std::free(answers[j].resp);
            std::free(answers);
            return PAM_BUF_ERR;
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

}  // namespace

std::optional<uint32_t> MachineUserId(const std::string& name) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system gives no size hint; 16384 bytes are then used.
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry {};
    passwd* found = nullptr;
    // A lookup error, including a buffer that is too small, and an unknown name both give nothing.
    // IsSystemAccount treats nothing as a system account.
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return uint32_t(found->pw_uid);
}

bool IsSystemAccount(const std::string& name, const SystemAccountRule& rule) {
    // An empty name is refused outright, and the ftpusers file is checked before any id lookup.
    if (name.empty() || ListedInFtpUsers(name, rule.ftpUsersFile)) return true;
    // A rule without userId uses the machine's lookup. Example with firstUserId 1000: id 999 is a
    // system account, id 1000 is not, and an unknown name is refused.
    const auto id = rule.userId ? rule.userId(name) : MachineUserId(name);
    return !id || *id < rule.firstUserId;
}

PamLogon::PamLogon(SystemAccountRule rule) : rule_(std::move(rule)) {}

bool PamLogon::Logon() {
    if (IsSystemAccount(UserName, rule_)) {
        // The logon is refused without asking PAM, and PAM_PERM_DENIED is reported as the reason.
        ErrorCode = PAM_PERM_DENIED;
        return false;
    }
    // This object is the conversation's data, so Converse answers with this logon's UserName and
    // Password. The struct lives on the stack until after pam_end below.
    const pam_conv conversation{Converse, this};
    pam_handle_t* handle = nullptr;
    int result = ::pam_start(kServiceName, UserName.c_str(), &conversation, &handle);
    // Each step runs only when the previous one succeeded. PAM_DISALLOW_NULL_AUTHTOK makes an
    // empty password fail, and pam_acct_mgmt adds the account's own restrictions to the password
    // check.
    if (result == PAM_SUCCESS) result = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (result == PAM_SUCCESS) result = ::pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (result == PAM_SUCCESS) {
        // A module may map the name to another account, which then escapes
        // the system-account rule: only the account asked for logs on.
        const void* user = nullptr;
        if (::pam_get_item(handle, PAM_USER, &user) != PAM_SUCCESS || !user ||
            UserName != static_cast<const char*>(user))
            result = PAM_PERM_DENIED;
    }
    // pam_end receives the last result and is called whenever pam_start left a handle, even after
    // a failure.
    if (handle) ::pam_end(handle, result);
    // PAM_SUCCESS is 0, so ErrorCode is 0 after success, as TNTLogon requires.
    ErrorCode = result;
    return result == PAM_SUCCESS;
}

}  // namespace parvex
