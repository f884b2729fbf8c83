// Command handlers that need no data connection: login, navigation, folder
// and file operations and the small commands.
#include "ftpengine/ftpserver.h"

#include "ftpengine/commandhelpers.h"


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace parvex {

namespace {

// The shared reply for a missing or malformed parameter.
constexpr const char* kSyntaxError = "501 Syntax error in parameter.";

// An entry of that name, reached inside the client's tree, that is not a
// folder.
bool FileExists(const TreeAccess& tree, const std::string& path) {
    struct stat st {};
    // A folder counts as not existing, and so does any name that Stat cannot reach through the
    // client's tree.
    return tree.Stat(path, st) && !S_ISDIR(st.st_mode);
}

// The real file a query (SIZE, MDTM) asks about. A malformed name is the
// parameter's fault (501, thrown); a name the client may not reach (outside
// its tree) is refused for good, with the reason.
bool MapQueriedPath(TFtpCtrlSocket& client, const std::string& params, std::string& name, std::string& answer) {
    // Called before the try, so its exception goes to the caller instead of becoming a 550 here.
    CheckClientName(params);
    try {
        name = client.MapClientPath(params, PathUse::Existing);
        return true;
    } catch (const std::exception& e) {
        // When the exception's text holds '/' or '\\', a fixed text replaces it, so the reply
        // never shows a server path.
        answer = std::string("550 ") + (NamesAPath(e.what()) ? "Request unsuccessful." : e.what());
        return false;
    }
}

// Texts shorter than the limit come back whole: Cut("abc", 30) is "abc".
std::string Cut(const std::string& text, std::size_t length) { return text.substr(0, length); }

}  // namespace

// ---------------------------------------------------------------------------
// Login and extension commands
// ---------------------------------------------------------------------------

void TFtpServer::CmdUSER(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    client.CurCmdKind = TFtpCmdKind::USER;
    // Cut before Trim, so leading blanks count towards the 30 bytes kept.
    client.UserName = Trim(Cut(params, 30));
    // Set from every state, so a USER after login leaves the logged-in state until a PASS
    // succeeds.
    client.FtpState = TFtpCtrlState::ftpcWaitingPassword;
    answer = "331 Password required for " + client.UserName + ".";
}

void TFtpServer::CmdPASS(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    // PASS is taken only right after USER; a failed PASS resets the state, so a second PASS needs
    // a new USER.
    if (client.FtpState != TFtpCtrlState::ftpcWaitingPassword) {
        answer = "503 Login with USER first.";
        return;
    }
    client.CurCmdKind = TFtpCmdKind::PASS;
    client.PassWord = Trim(Cut(params, 50));
    bool authenticated = true;
    // Marks the span in which the owner's handler runs, so that a CompleteLogin called from inside
    // it stores its decision instead of sending a reply.
    client.authenticating_ = true;
    if (OnAuthenticate)
        OnAuthenticate(*this, client, client.UserName, client.PassWord, authenticated);
    else
        authenticated = false;  // nobody decides, nobody gets in
    client.authenticating_ = false;
    // A decision stored while the handler ran wins over the handler's own flag.
    if (client.earlyDecision_) {
        // The owner deferred the login and decided it before OnAuthenticate
        // returned: that decision is the answer.
        authenticated = *client.earlyDecision_;
        client.earlyDecision_.reset();
    } else if (client.loginDeferred_) {
        return;  // the reply follows with CompleteLogin
    }
    // Reached also when the owner deferred and already decided, so a deferral settled inside
    // OnAuthenticate is answered here.
    answer = LoginOutcome(client, authenticated);
}

std::string TFtpServer::LoginOutcome(TFtpCtrlSocket& client, bool authenticated) {
    if (!authenticated) {
        // Back to waiting for USER, so the next PASS is answered 503.
        client.FtpState = TFtpCtrlState::ftpcWaitingUserCode;
        return "530 Login incorrect.";
    }
    client.FtpState = TFtpCtrlState::ftpcReady;
    // The home folder is set before OpenTree, so the session's first path is walked from its
    // roots.
    client.SetDirectory(client.HomeDir);
    client.OpenTree();  // the roots every path of the session is walked from
    return "230 User " + client.UserName + " logged in.";
}

void TFtpServer::CompleteLogin(TFtpCtrlSocket& client, bool authenticated) {
    // A session that has closed meanwhile (its owner was told) gets nothing.
    if (!client.loginDeferred_ || client.server_ != this)
        return;
    client.loginDeferred_ = false;
    // Still inside OnAuthenticate: PASS picks up the stored decision after the handler returns and
    // sends the reply itself.
    if (client.authenticating_) {
        client.earlyDecision_ = authenticated;  // PASS answers it
        client.ReleaseCommands();
        return;
    }
    // PASS already returned without a reply, so the outcome is sent from here.
    SendAnswer(client, LoginOutcome(client, authenticated));
    client.ReleaseCommands();
}

void TFtpServer::CmdSKEY(TFtpCtrlSocket&, std::string&, std::string& params, std::string& answer) {
    params = Cut(params, 50);
    // No key code is produced; the reply keeps its format with an empty one.
    answer = "200 Your Key Code: \"\".";
}

void TFtpServer::CmdSVER(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    // When not logged in, LoggedIn has already put the 530 into answer.
    if (LoggedIn(client, answer))
        answer = "Version: \"Parvex FTP Service 5.7.0.0\"";
}

void TFtpServer::CmdSSEC(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    // Only the session flag changes.
    client.SecureTrx = true;
    answer = "200 Secure Mode is ON.";
}

// ---------------------------------------------------------------------------
// Navigation
// ---------------------------------------------------------------------------

void TFtpServer::CmdCWD(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::CWD;
    CmdChangeDirectory(client, params, answer);
}

void TFtpServer::CmdCDUP(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::CDUP;
    // CDUP is a CWD to "..", with its own command kind.
    params = "..";
    CmdChangeDirectory(client, params, answer);
}

// The client's folder text is joined to the current folder inside the home
// folder; the owner checks and may resolve it further in OnChangeDirectory.
void TFtpServer::CmdChangeDirectory(TFtpCtrlSocket& client, std::string& params, std::string& answer) {
    // The previous folder is saved first, so both a refusal and an exception put it back.
    const std::string previous = client.Directory;
    params = Trim(params);
    try {
        client.ChangeDirectory(params);
        bool allowed = true;
        if (OnChangeDirectory)
            OnChangeDirectory(*this, client, client.Directory, allowed);
        if (!allowed) {
            client.RestoreDirectory(previous);
            answer = "501 CWD failed. No permission";
            return;
        }
        answer = "250 CWD command successful. \"" + DisplayPath(client, client.Directory) + "\" is current directory.";
    } catch (...) {
        client.RestoreDirectory(previous);
        answer = "501 CWD failed. CWD Problem: " + params;
    }
}

void TFtpServer::CmdPWD(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::PWD;
    answer = "257 \"" + DisplayPath(client, client.Directory) + "\" is current directory.";
}

void TFtpServer::CmdXPWD(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer) {
    CmdPWD(client, keyword, params, answer);
    // CmdPWD left the kind PWD only when the login test passed, so XPWD relabels it in that case
    // only.
    if (client.FtpState == TFtpCtrlState::ftpcReady)
        client.CurCmdKind = TFtpCmdKind::XPWD;
}

// ---------------------------------------------------------------------------
// Folder and file operations
// ---------------------------------------------------------------------------

// Joins the client's name and lets the owner permit and map it; a refusal
// always gets the command's fixed reply.
bool TFtpServer::JoinAndValidate(TFtpCtrlSocket& client, const TFtpSrvValidateXferEvent& event, PathUse use,
                                 const char* refusal, const std::string& params, std::string& name,
                                 std::string& answer) {
    // A mapping failure throws out of this function to the command's caller.
    name = client.MapClientPath(params, use);
    bool allowed = true;
    if (event)
        event(*this, client, name, allowed, answer);
    // A name to be written may be refused as one not allowed (553) or past a
    // quota (552): the owner's code goes with the refusal; else 550.
    if (!allowed)
        answer = use == PathUse::Create ? RefusalReply(answer, refusal) : "550 " + std::string(refusal);
    return allowed;
}

void TFtpServer::CmdMKD(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::MKD;
    try {
        // Inside the try, so a failed mapping is answered with the parameter as sent rather than a
        // mapped name.
        const std::string name = client.MapClientPath(params, PathUse::Create);
        bool allowed = true;
        if (OnMakeDirectory)
            OnMakeDirectory(*this, client, name, allowed);
        const std::string shown = DisplayPath(client, name);
        const TreeAccess tree = client.Tree();
        // The owner's refusal is tested before the empty parameter, so a refused empty name gets
        // 550 instead of 501.
        if (!allowed)
            answer = "550 '" + shown + "': can't create directory.";
        else if (params.empty())
            answer = kSyntaxError;
        else if (FileExists(tree, name))
            answer = "550 '" + shown + "': file or directory already exists.";
        else if (!tree.MakeFolder(name))
            answer = "550 '" + shown + "': can't create directory.";
        else
            answer = "257 '" + shown + "': directory created.";
    } catch (...) {
        // The mapped name may not exist here, so the reply shows the parameter as DisplayParams
        // gives it.
        answer = "550 '" + DisplayParams(client, params) + "': can't create directory.";
    }
}

void TFtpServer::CmdRMD(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::RMD;
    const std::string name = client.MapClientPath(params, PathUse::Existing);
    if (params.empty()) {
        answer = kSyntaxError;
        return;
    }
    const std::string shown = DisplayPath(client, name);
    // What the client may not reach (a link's target elsewhere) is not there for it.
    const TreeAccess tree = client.Tree();
    // The callback accepts the first entry offered, so found tells whether VisitEntries reached
    // any entry at that name inside the tree.
    const bool found = VisitEntries(tree, name, [](const FoundEntry&) { return true; });
    if (!found)
        answer = "550 '" + shown + "': no such directory.";
    else if (client.IsRootOfTree(name) || !tree.RemoveFolder(name))
        answer = "550 '" + shown + "': can't remove directory.";
    else
        answer = "250 '" + shown + "': directory removed.";
}

void TFtpServer::CmdDELE(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::DELE;
    std::string name;
    // The owner decides before the syntax test, so even an empty name reaches OnValidateDele.
    if (!JoinAndValidate(client, OnValidateDele, PathUse::Existing, "Cannot Delete.", params, name, answer))
        return;
    const std::string shown = DisplayPath(client, name);
    const TreeAccess tree = client.Tree();
    if (params.empty())
        answer = kSyntaxError;
    else if (!FileExists(tree, name))
        answer = "550 '" + shown + "': no such file or directory.";
    else if (client.IsRootOfTree(name) || !tree.Remove(name))
        answer = "450 File '" + shown + "' can't be deleted.";
    else
        answer = "250 File '" + shown + "' deleted.";
}

void TFtpServer::CmdRNFR(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::RNFR;
    client.RenameFrom.clear();  // a refused source leaves none pending
    std::string name;
    if (!JoinAndValidate(client, OnValidateRnFr, PathUse::Existing, "Cannot RNFR.", params, name, answer))
        return;
    // The pending source is set only on the success path; every other reply leaves it empty.
    if (params.empty()) {
        answer = "501 Syntax error is parameter.";
    } else if (!FileExists(client.Tree(), name)) {
        answer = "550 '" + DisplayPath(client, name) + "': no such file or directory.";
    } else if (client.IsRootOfTree(name)) {
        answer = "550 '" + DisplayPath(client, name) + "': can't be renamed.";
    } else {
        client.RenameFrom = name;
        answer = "350 File exists, ready for destination name.";
    }
}

void TFtpServer::CmdRNTO(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::RNTO;
    // The source is used once, whatever becomes of this target: a target is
    // taken only right after an accepted source.
    const std::string source = std::exchange(client.RenameFrom, std::string());
    std::string name;
    if (!JoinAndValidate(client, OnValidateRnTo, PathUse::Create, "Cannot RNTO.", params, name, answer))
        return;
    const std::string from = DisplayPath(client, source);
    const TreeAccess tree = client.Tree();
    if (params.empty()) {
        answer = kSyntaxError;
    } else if (source.empty()) {
        answer = kBadSequenceReply;
    } else if (FileExists(tree, name)) {
        answer = "553 '" + DisplayPath(client, name) + "': file already exists.";
    } else if (FileExists(tree, source)) {
        client.RenameTo = name;
        const int error = tree.Rename(source, client.RenameTo, true);
        // RenameFailureCode picks the reply code from the nonzero result of Rename.
        if (error != 0)
            answer = RenameFailureCode(error) + " File '" + from + "' can't be renamed.";
        else
            answer = "250 File '" + from + "' renamed to '" + DisplayPath(client, name) + "'.";
    } else {
        answer = "550 '" + from + "': no such file or directory.";
    }
}

void TFtpServer::CmdSIZE(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::SIZE;
    std::string name;
    if (!MapQueriedPath(client, params, name, answer))
        return;
    if (params.empty()) {
        answer = kSyntaxError;
        return;
    }
    try {
        // A wildcard finds entries the way a name does: one whose real place
        // (a symbolic link's target) lies outside the client's tree is not
        // there for the client.
        int64_t size = -1;
        // Folders return false so the visit goes on; the first file found stops it with its size,
        // and -1 remains when there is none.
        VisitEntries(client.Tree(), name, [&](const FoundEntry& entry) {
            if (entry.isFolder)
                return false;
            size = entry.size;
            return true;
        });
        // An empty file answers "213 0", since only a negative size means not found.
        answer = size < 0 ? "550 Command failed: File not found." : "213 " + std::to_string(size);
    } catch (...) {
        answer = "550 Command failed: " + DisplayParams(client, params) + ".";
    }
}

void TFtpServer::CmdMDTM(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::MDTM;
    std::string name;
    if (!MapQueriedPath(client, params, name, answer))
        return;
    if (params.empty()) {
        answer = "501 Syntax error in MDTM parameter.";
        return;
    }
    const TreeAccess tree = client.Tree();
    struct stat st {};
    // A folder gets the same 550 as a missing name.
    if (!tree.Stat(name, st) || S_ISDIR(st.st_mode)) {
        answer = "550 '" + DisplayPath(client, name) + "': no such file or directory.";
        return;
    }
    try {
        const std::string time = UtcFileTimeText(st);
        // UtcFileTimeText giving "" is answered as a failed time retrieval.
        answer = time.empty() ? "550 UTC File time retrieval failed" : "213 " + time;
    } catch (...) {
        answer = "550 Command failed: " + DisplayParams(client, params) + ".";
    }
}

// ---------------------------------------------------------------------------
// Small commands
// ---------------------------------------------------------------------------

void TFtpServer::CmdNOOP(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    client.CurCmdKind = TFtpCmdKind::NOOP;
    // Needs no login and echoes the parameter as received.
    answer = "200 Ok. Parameter was '" + params + "'.";
}

void TFtpServer::CmdSYST(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::SYST;
    answer = "215 UNIX Type: L8 Standard";
}

void TFtpServer::CmdTYPE(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::TYPE;
    // Trimmed and upper-cased, so " i " is accepted, while the reply echoes the parameter as sent.
    const std::string type = UpperCase(Trim(params));
    if (type != "A" && type != "I") {
        answer = "500 'TYPE " + params + "': command not understood.";
        return;
    }
    answer = "200 Type set to " + params + ".";
    // Set only after a valid type; "A" clears it.
    client.BinaryType = type == "I";
}

void TFtpServer::CmdSTRU(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    client.CurCmdKind = TFtpCmdKind::STRU;
    // Needs no login; any parameter is accepted and ignored.
    answer = "200 Ok. STRU parameter '" + params + "' ignored.";
}

void TFtpServer::CmdQUIT(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    client.CurCmdKind = TFtpCmdKind::QUIT;
    // Each goodbye line becomes a "221-" line before the final "221 Goodbye.".
    answer.clear();
    if (OnGoodbye)
        for (const std::string& line : OnGoodbye(*this, client))
            answer += "221-" + line + "\r\n";
    answer += "221 Goodbye.";
    // The reply is complete in answer before the close is requested.
    RequestClose(client);
}

void TFtpServer::CmdOVER(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    // Input still held is dropped before the 500 reply and the close.
    client.DiscardInput();
    answer = "500 Command too long";
    RequestClose(client);
}

}  // namespace parvex
