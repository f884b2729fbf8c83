// Commands that use the data connection: PORT, PASV, REST, STOR, APPE, RETR,
// LIST, NLST and ABOR, and the engine's own folder listing.
#include "ftpengine/ftpserver.h"

#include "ftpengine/commandhelpers.h"
#include "ftpengine/dataconnection.h"
#include "ftpengine/ownports.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvex {

namespace {

// The six numbers of a PORT parameter: exactly six comma-separated decimal
// numbers, blanks around each allowed; a sign, any other character or a
// seventh number is refused.
std::array<int, 6> ReadPortNumbers(std::string_view text) {
    std::array<int, 6> numbers {};
    std::size_t count = 0;
    std::size_t pos = 0;
    const auto skipBlanks = [&] {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
            ++pos;
    };
    for (;;) {
        skipBlanks();
        const std::size_t digitsStart = pos;
        int value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = std::min(value * 10 + (text[pos] - '0'), 1000);  // beyond 255 is refused anyway
            ++pos;
        }
        if (pos == digitsStart)
            throw Exception(pos < text.size() ? "unexpected char" : "six numbers expected");
        if (count == numbers.size())
            throw Exception("six numbers expected");
        numbers[count++] = value;
        skipBlanks();
        if (pos == text.size())
            break;
        if (text[pos] != ',')
            throw Exception("unexpected char");
        ++pos;
    }
    if (count != numbers.size())
        throw Exception("six numbers expected");
    for (const int value : numbers)
        if (value > 255)
            throw Exception("number out of range");
    return numbers;
}

// Data connections go to the client's unprivileged ports only: a port below
// 1024 would let a client aim the server at a service of its own host.
constexpr int kLowestActivePort = 1024;

// The part of a client's file name after its last '\' or ':'.
std::string ShownFileName(const std::string& params) {
    const std::size_t cut = params.find_last_of("\\:");
    return cut == std::string::npos ? params : params.substr(cut + 1);
}

// The size of what a real path of the session leads to (a link there
// followed inside the tree); 0 for none.
int64_t SizeThrough(TFtpCtrlSocket& client, const std::string& path) {
    struct stat st {};
    return client.LookThrough(path, st) && !S_ISDIR(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

}  // namespace

DataConnection& TFtpCtrlSocket::Data() {
    if (!data_)
        data_ = std::make_unique<DataConnection>(*server_, *this);
    return *data_;
}

void TFtpCtrlSocket::DelayTransfer(int millis) {
    if (data_)
        data_->Delay(millis);
}

void TFtpServer::PostAbortTransfer(TFtpCtrlSocket& client) {
    if (client.data_)
        client.data_->PostAbort();
}

// ---------------------------------------------------------------------------
// PORT, PASV, REST, ABOR
// ---------------------------------------------------------------------------

void TFtpServer::CmdPORT(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::PORT;
    try {
        const std::array<int, 6> n = ReadPortNumbers(params);
        const int port = n[4] * 256 + n[5];
        if (port < kLowestActivePort)
            throw Exception("port out of range");
        const std::string addr = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) +
                                 "." + std::to_string(n[3]);
        // Data goes only to the client itself, never to a third host, and
        // never to a port this server listens on there (a client of this
        // machine could send its upload to the message channel).
        if (addr != client.PeerAddr)
            throw Exception("address is not the client's");
        if (ListensAt(addr, static_cast<uint16_t>(port)))
            throw Exception("port out of range");
        if (client.PassiveMode) {
            client.Data().Reset();
            client.PassiveMode = false;
        }
        client.ActiveDataAddr = addr;
        client.ActiveDataPort = std::to_string(port);
        answer = "200 Port command successful.";
    } catch (const std::exception& e) {
        answer = std::string("501 Invalid PORT command. ") + e.what();
    }
}

void TFtpServer::CmdPASV(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    try {
        if (!client.IsConnected())
            throw Exception("not connected");
        const std::string local = client.LocalAddr();
        in_addr addr {};
        if (::inet_pton(AF_INET, local.c_str(), &addr) != 1)
            throw Exception("no IPv4 address");
        const int port = client.Data().Listen(local);
        const auto* b = reinterpret_cast<const unsigned char*>(&addr.s_addr);
        answer = "227 Entering Passive Mode (" + std::to_string(b[0]) + "," + std::to_string(b[1]) + "," +
                 std::to_string(b[2]) + "," + std::to_string(b[3]) + "," + std::to_string(port / 256) + "," +
                 std::to_string(port % 256) + ").";
        client.PassiveMode = true;
        client.PassiveWaiting = false;
        client.PassiveAccepted = false;
    } catch (const std::exception& e) {
        answer = std::string("500 PASV exception: '") + e.what() + "'.";
        try {
            client.Data().Reset();
        } catch (...) {
        }
    }
}

void TFtpServer::CmdREST(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::REST;
    const std::string text = Trim(params);
    int64_t offset = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), offset);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        client.RestartOffset = 0;
        answer = "501 Syntax error in parameter: " + DisplayParams(client, params) + ".";
    } else if (offset < 0) {
        client.RestartOffset = 0;
        answer = "501 Required byte offset parameter bad or missing.";
    } else {
        client.RestartOffset = offset;
        answer = "350 REST supported. Ready to resume at byte offset " + std::to_string(offset) + ".";
    }
}

void TFtpServer::CmdABOR(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    // The closing reply of a transfer command that was pending (running, or
    // still waiting for its data connection) goes out first, then this one:
    // 226 after a transfer it cut short (its reply was 426), as clients
    // await two replies then; with none cut short, 225 alone.
    const bool cut = client.data_ && client.data_->AbortByClient();
    answer = cut ? "226 ABOR command successful." : "225 ABOR command successful.";
}

// ---------------------------------------------------------------------------
// Transfers
// ---------------------------------------------------------------------------

// The owner's validation event maps the client's file name to the real file.
// A name the owner left as the client sent it is joined by the engine inside
// the home folder, so that a client never reaches a file by naming it.
std::string TFtpServer::MapTransferPath(TFtpCtrlSocket& client, const TFtpSrvValidateXferEvent& event,
                                        PathUse use, bool& allowed, std::string& answer) {
    std::string path = client.FileName;
    allowed = true;
    if (event)
        event(*this, client, path, allowed, answer);
    if (allowed && path == client.FileName)
        path = client.MapClientPath(path, use);
    return path;
}

bool TFtpServer::SetUpUpload(TFtpCtrlSocket& client, std::string& params, std::string& answer,
                             const char* refusal) {
    client.FileName = params;
    client.HasOpenedFile = false;
    client.AbortingTransfer = false;
    client.TransferResult = "Transfer Ok";
    client.HasListing = false;
    client.UploadMayReplace = true;
    bool allowed = true;
    const std::string path = MapTransferPath(client, OnValidatePut, PathUse::Create, allowed, answer);
    if (!allowed) {
        // STOR sends the owner's own refusal; APPE its fixed text with the
        // code of the owner's reason.
        if (refusal || answer.empty())
            answer = RefusalReply(answer, refusal ? refusal : "Cannot STOR.");
        return false;
    }
    // The upload writes to this name in the folder the command's walk
    // reached: a folder on the way renamed or swapped for a link later does
    // not move it. (A folder missing on the way is looked for again then:
    // the upload fails when its data arrives, as it always has.)
    TreePlace target;
    if (!client.PlaceOf(path, LinkWalk::KeepLast, target) && errno != ENOENT && errno != ENOTDIR)
        throw Exception(std::strerror(errno));
    // What is there matters to an upload that keeps it (APPE, a resumed STOR).
    const bool keeps = client.CurCmdKind == TFtpCmdKind::APPE || client.RestartOffset > 0;
    const int64_t size = keeps ? SizeThrough(client, path) : 0;
    // A resumed upload continues the file: it never starts beyond its end,
    // which would leave a hole of any size (a sparse file the quota and the
    // disk could not count). The offset goes with the refusal.
    if (client.CurCmdKind == TFtpCmdKind::STOR && client.RestartOffset > size) {
        client.RestartOffset = 0;
        answer = "501 Restart offset beyond the end of the file.";
        return false;
    }
    client.TransferPath = path;
    // An append writes at the file's end. The offset is set before the data
    // connection starts: one that is open already starts at once, and what
    // its start tells the owner (where the upload writes) must be true.
    if (client.CurCmdKind == TFtpCmdKind::APPE)
        client.RestartOffset = size;
    client.Data().SetUp(DataConnection::HandlerSet::Upload, UniqueFd(), std::move(target));
    return true;
}

void TFtpServer::CmdSTOR(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::STOR;
    try {
        if (SetUpUpload(client, params, answer, nullptr))
            answer = "150 Opening data connection for " + ShownFileName(params) + ".";
    } catch (const std::exception& e) {
        const std::string shown = DisplayParams(client, params);
        // A name that cannot be written (outside the tree, a shortcut file)
        // is refused for good.
        answer = NamesAPath(e.what()) ? "550 Cannot STOR. " + shown : "550 Cannot STOR. " + shown + " " + e.what();
    }
}

void TFtpServer::CmdAPPE(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::APPE;
    try {
        if (!SetUpUpload(client, params, answer, "Cannot APPE."))
            return;
        answer = "150 APPE supported.  Ready to append file \"" + params + "\" at offset " +
                 std::to_string(client.RestartOffset) + ".";
    } catch (const std::exception&) {
        answer = "550 APPE failed.";
    }
}

void TFtpServer::CmdRETR(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::RETR;
    try {
        client.HasOpenedFile = false;
        client.HasListing = false;
        client.FileName = params;
        bool allowed = true;
        const std::string path = MapTransferPath(client, OnValidateGet, PathUse::Existing, allowed, answer);
        if (!allowed) {
            answer = "550 Cannot RETR.";
            return;
        }
        // The file is opened now, through the walk that reaches it, and the
        // transfer sends it as it is now, whatever is put in its place before
        // the data connection opens. A file that cannot be sent (a folder, a
        // missing file, a link that leads out) is refused before the
        // transfer begins, so that a client never makes a file of it.
        UniqueFd file;
        try {
            TreePlace place;
            if (!client.PlaceOf(path, LinkWalk::Follow, place))
                throw Exception(std::strerror(errno));
            file = OpenPlainFile(client.Tree(), place, O_RDONLY);
        } catch (const std::exception& e) {
            answer = std::string("550 Cannot RETR. ") + (NamesAPath(e.what()) ? "Request returned error." : e.what());
            return;
        }
        client.TransferPath = path;
        answer = "150 Opening data connection for " + ShownFileName(params) + ".";
        client.Data().SetUp(DataConnection::HandlerSet::Download, std::move(file));
    } catch (const std::exception&) {
        answer = "501 Cannot RETR. " + DisplayParams(client, params);
    }
}

void TFtpServer::CmdLIST(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::LIST;
    ListingCore(client, params, answer, true);
}

void TFtpServer::CmdNLST(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::NLST;
    ListingCore(client, params, answer, false);
}

void TFtpServer::ListingCore(TFtpCtrlSocket& client, std::string& params, std::string& answer, bool detailed) {
    try {
        client.ListingText.clear();
        client.ListingStream.reset();
        client.HasListing = false;
        client.BuildingDirectory = true;
        if (OnBuildDirectory)
            OnBuildDirectory(*this, client, params, detailed);
        if (client.ListingStream)
            client.HasListing = true;  // a stream supplied is a listing supplied
        if (!client.HasListing) {
            client.ListingStream = BuildDirectory(client, params, detailed);
            client.HasListing = true;
            if (OnAlterDirectory) {
                // The owner changes the listing as a text.
                client.ListingText = DrainListing(*client.ListingStream);
                client.ListingStream.reset();
                OnAlterDirectory(*this, client, params, detailed);
            }
        }
        client.TransferPath.clear();
        answer = "150 Opening data connection for directory list.";
        client.Data().SetUp(DataConnection::HandlerSet::Download);
    } catch (const std::exception&) {
        client.BuildingDirectory = false;
        client.ListingStream.reset();
        answer = "451 Failed: " + DisplayParams(client, params) + ".";
    }
}

// ---------------------------------------------------------------------------
// The engine's own listing
// ---------------------------------------------------------------------------

// The client's path (option words taken out) names a folder, whose entries
// are listed, or a file or pattern in a folder. LIST gives a line per entry
// (hidden ones left out), NLST each name with the folder part the client
// wrote. A name or pattern that finds nothing lists as "<path> not found".
std::unique_ptr<ListingSource> TFtpServer::BuildDirectory(TFtpCtrlSocket& client, const std::string& params,
                                                          bool detailed) {
    const ListParameters parameters = ParseListParameters(params);
    std::string folder = SetTrailingSlash(client.Directory, false);
    std::string mask = "*";
    bool wholeFolder = true;
    if (!parameters.path.empty()) {
        const std::string real = client.MapClientPath(parameters.path, PathUse::Existing);
        const std::string name = ExtractFileName(real);
        if (HasWildcards(name) || !FolderExists(real)) {
            const std::size_t cut = real.rfind('/');
            folder = cut == 0 ? std::string("/") : real.substr(0, cut);
            mask = name;
            wholeFolder = false;
        } else {
            folder = real;
        }
    }
    const std::string notFound =
        wholeFolder ? std::string() : DisplayPath(client, SetTrailingSlash(folder, true) + mask) + " not found\r\n";

    FolderListing::LineMaker makeLine;
    if (detailed) {
        makeLine = [thisYear = QDate::currentDate().year()](const FoundEntry& entry, std::string& out) {
            AppendUnixDirEntry(out, entry, thisYear);
        };
    } else {
        makeLine = [prefix = NameListPrefix(parameters.path, wholeFolder)](const FoundEntry& entry, std::string& out) {
            out.append(prefix).append(entry.name).append("\r\n");
        };
    }
    auto epilogue = [notFound](bool anyLine, std::string& out) {
        if (!anyLine)
            out += notFound;
    };
    const auto detail = detailed ? FolderListing::Detail::Full : FolderListing::Detail::KindOnly;
    return std::make_unique<FolderListing>(folder, mask, client.Tree(), std::move(makeLine), std::move(epilogue),
                                           detail);
}

}  // namespace parvex
