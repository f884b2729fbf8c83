// Drives the listings of LIST and NLST with arbitrary parameter texts over a
// small tree of files, folders, links and shortcuts: every listing must come
// to its end (run with -timeout to turn a listing that never ends into a
// finding), for the session's own listing and for the engine's.
#include "ftpengine/ftpserver.h"
#include "ftpengine/myftpconnection.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace parvex;

namespace {

// base/home/                         the account's home folder
//   file.txt  .hidden  sub/a.txt  sub/inner/  empty/  many/ (300 names)
//   tosub -> sub   out -> ../outside   dangling -> nowhere   loop -> loop
//   pipe (a FIFO)  Docs.lnk (a shortcut file that is no shortcut)
// base/outside/secret.txt
struct Fixture {
    Fixture() {
        const std::string base = QDir(tmp.path()).canonicalPath().toStdString();
        home = base + "/home";
        for (const char* folder : {"/home/sub/inner", "/home/empty", "/home/many", "/outside"})
            QDir().mkpath(QString::fromStdString(base + folder));
        for (const char* file : {"/home/file.txt", "/home/.hidden", "/home/sub/a.txt", "/outside/secret.txt",
                                 "/home/Docs.lnk"})
            std::ofstream(base + file) << "x";
        for (int i = 0; i < 300; ++i)
            std::ofstream(home + "/many/n" + std::to_string(i));
        ::symlink("sub", (home + "/tosub").c_str());
        ::symlink("../outside", (home + "/out").c_str());
        ::symlink("nowhere", (home + "/dangling").c_str());
        ::symlink("loop", (home + "/loop").c_str());
        ::mkfifo((home + "/pipe").c_str(), 0600);

        session.HomeDir = home + "/";
        session.SetDirectory(session.HomeDir);
        session.UserObject = std::make_unique<TUserProfile>();
        session.UserObject->Hidden = true;
        session.UserObject->System = true;
        session.UserObject->AddAlias(base + "/outside", "virtual", "r--", false);
    }

    QTemporaryDir tmp;
    std::string home;
    TMyFtpConnection session;
};

// Takes the whole listing in small pieces, as a slow client would.
void Drain(ListingSource& source) {
    std::string piece;
    while (source.Next(piece, 512))
        piece.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture f;
    const std::string params(reinterpret_cast<const char*>(data), size);
    for (const bool detailed : {false, true}) {
        try {
            Drain(*f.session.OpenListing(params, detailed));
        } catch (const Exception&) {
            // A path the session refuses is answered with an error reply.
        }
    }
    return 0;
}
