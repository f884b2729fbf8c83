// Commands that use the data connection: PORT, PASV, REST, STOR, APPE, RETR,
// LIST, NLST and ABOR, and the engine's own folder listing.
#include "ftpengine/ftpserver.h"

#include "ftpengine/commandhelpers.h"
#include "ftpengine/dataconnection.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstdio>
#include <sys/stat.h>

namespace parvex {

namespace {

// Reads the comma-separated numbers of a PORT parameter.
class PortNumberReader {
public:
    explicit PortNumberReader(std::string text) : text_(std::move(text)) {}

    int64_t Next() {
        SkipBlanks();
        int64_t value = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            if (value < 1000000)  // far beyond any valid number; keeps it from overflowing
                value = value * 10 + (text_[pos_] - '0');
            ++pos_;
        }
        SkipBlanks();
        if (pos_ < text_.size()) {
            if (text_[pos_] != ',')
                throw Exception("unexpected char");
            ++pos_;
        }
        return value;
    }

private:
    void SkipBlanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            ++pos_;
    }

    std::string text_;
    std::size_t pos_ = 0;
};

// The part of a client's file name after its last '\' or ':'.
std::string ShownFileName(const std::string& params) {
    const std::size_t cut = params.find_last_of("\\:");
    return cut == std::string::npos ? params : params.substr(cut + 1);
}

int64_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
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
        std::string kept;
        for (char c : params)
            if ((c >= '0' && c <= '9') || c == ',' || c == '.' || c == '\t')
                kept.push_back(c);
        PortNumberReader reader(kept);
        int64_t n[6];
        for (auto& value : n)
            value = reader.Next();
        for (const auto value : n)
            if (value > 255)
                throw Exception("number out of range");
        const int64_t port = n[4] * 256 + n[5];
        if (port < 1)
            throw Exception("port out of range");
        const std::string addr = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) +
                                 "." + std::to_string(n[3]);
        // Data goes only to the client itself, never to a third host.
        if (addr != client.PeerAddr)
            throw Exception("address is not the client's");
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
    // The transfer's closing reply goes out first, then this one.
    if (client.data_)
        client.data_->CloseNow();
    answer = "225 ABOR command successful.";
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
    bool allowed = true;
    const std::string path = MapTransferPath(client, OnValidatePut, PathUse::Create, allowed, answer);
    if (!allowed) {
        // STOR sends the owner's own refusal; APPE its fixed one.
        if (refusal || answer.empty())
            answer = refusal ? refusal : "500 Cannot STOR.";
        return false;
    }
    client.TransferPath = path;
    client.Data().SetUp(DataConnection::HandlerSet::Upload);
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
        answer = NamesAPath(e.what()) ? "501 Cannot STOR. " + shown : "501 Cannot STOR. " + shown + " " + e.what();
    }
}

void TFtpServer::CmdAPPE(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client, answer))
        return;
    client.CurCmdKind = TFtpCmdKind::APPE;
    try {
        if (!SetUpUpload(client, params, answer, "500 Cannot APPE."))
            return;
        client.RestartOffset = SizeOf(client.TransferPath);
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
            answer = "500 Cannot RETR.";
            return;
        }
        client.TransferPath = path;
        answer = "150 Opening data connection for " + ShownFileName(params) + ".";
        client.Data().SetUp(DataConnection::HandlerSet::Download);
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
        client.HasListing = false;
        client.BuildingDirectory = true;
        if (OnBuildDirectory)
            OnBuildDirectory(*this, client, params, detailed);
        if (!client.HasListing) {
            client.ListingText = BuildDirectory(client, params, detailed);
            client.HasListing = true;
            if (OnAlterDirectory)
                OnAlterDirectory(*this, client, params, detailed);
        }
        client.TransferPath.clear();
        answer = "150 Opening data connection for directory list.";
        client.Data().SetUp(DataConnection::HandlerSet::Download);
    } catch (const std::exception&) {
        client.BuildingDirectory = false;
        answer = "451 Failed: " + DisplayParams(client, params) + ".";
    }
}

// ---------------------------------------------------------------------------
// The engine's own listing
// ---------------------------------------------------------------------------

std::string TFtpServer::BuildDirectory(TFtpCtrlSocket& client, const std::string& params, bool detailed) {
    const int thisYear = QDate::currentDate().year();
    std::string pattern;
    if (params.empty()) {
        pattern = client.Directory + "*.*";
    } else {
        pattern = client.MapClientPath(params, PathUse::Existing);
        if (params.back() == '/')
            pattern = SetTrailingSlash(pattern, true) + "*.*";
    }
    std::string listing;
    for (const FoundEntry& entry : FindEntries(pattern))
        listing += detailed ? FormatUnixDirEntry(entry, thisYear) : entry.name + "\r\n";
    if (listing.empty())
        listing = DisplayPath(client, pattern) + " not found\r\n";
    return listing;
}

std::string FormatUnixDirEntry(const FoundEntry& entry, int thisYear) {
    if (entry.hidden)
        return {};
    return UnixListLine({entry.name, entry.name, entry.size, entry.isFolder, entry.readOnly, false, false,
                         entry.modified},
                        thisYear);
}

std::string UnixListLine(const ListLineFields& f, int thisYear) {
    std::string mode = "-rw-rw-rw-";
    if (f.isFolder)
        mode[0] = 'd';
    if (f.readOnly)
        mode[2] = mode[5] = mode[8] = '-';
    const std::size_t dot = f.ownName.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : UpperCase(f.ownName.substr(dot));
    if (ext == ".EXE" || ext == ".COM" || ext == ".BAT")
        mode[3] = mode[6] = mode[9] = 'x';

    // The owner and group words tell hidden and system entries apart; the
    // columns keep one width in every row.
    const char* words = "   1 ftp      ftp  ";
    const char* sizeFormat = "%11lld ";
    if (f.hidden && f.system) {
        words = "   1 system   hidden ";
        sizeFormat = "%09lld ";
    } else if (f.hidden) {
        words = "   1 ftp      hidden ";
        sizeFormat = "%09lld ";
    } else if (f.system) {
        words = "   1 system   ftp  ";
    }

    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = f.modified.date();
    const QTime time = f.modified.time();
    char size[32];
    std::snprintf(size, sizeof size, sizeFormat, static_cast<long long>(f.size));
    char when[48];
    if (date.year() != thisYear)
        std::snprintf(when, sizeof when, "%s %2.2d %5d ", kMonths[date.month() - 1], date.day(), date.year());
    else
        std::snprintf(when, sizeof when, "%s %2.2d %2.2d:%2.2d ", kMonths[date.month() - 1], date.day(),
                      time.hour(), time.minute());
    return mode + words + size + when + f.shownName + "\r\n";
}

}  // namespace parvex
