/*
 * Keeps per-address counters of failed logins and refused commands in two ini files, keyed by the
 * peer text plus a suffix. Each method first checks the profile's BanningOn or KickingOn option
 * and does nothing (or answers false) when it is off. Writes go through IniFile::Update, while
 * checks only read.
 */
#include "server/host/bankick.h"

#include "datamodel/ini.h"
#include "datamodel/options.h"
#include "datamodel/record.h"

namespace parvex {

namespace {

constexpr const char* kBanSection = "BannList";
constexpr const char* kKickSection = "KickCtrlList";

std::string Key(std::string_view peer, const char* suffix) { return std::string(peer) + suffix; }

void Increment(const std::string& file, const char* section, std::string_view peer) {
    IniFile(file).Update([&](IniDocument& ini) {
        // An address with no count reads as 0, so its first failure writes 1.
        ini.WriteInteger(section, Key(peer, "-Cnt"), ini.ReadInteger(section, Key(peer, "-Cnt"), 0) + 1);
    });
}

}  // namespace

BanKickFiles::BanKickFiles(std::string dataFolder)
    : banFile_(dataFolder + "BannCtrl.ini"), kickFile_(dataFolder + "KickCtrl.ini") {}

void BanKickFiles::IncBanCount(std::string_view peer, const TFtpOptionsObject& options) const {
    if (options.BanningOn) Increment(banFile_, kBanSection, peer);
}

void BanKickFiles::ClearBan(std::string_view peer, const TFtpOptionsObject& options) const {
    if (!options.BanningOn) return;
    // Every successful login clears; most have nothing to clear, and a
    // rewrite of the file costs a flush to disk.
    const IniDocument current = IniFile(banFile_).Read();
    // Any one of the three keys is enough to go on and rewrite the file; with none there, the file
    // is left untouched.
    if (!current.Value(kBanSection, Key(peer, "-Cnt")) && !current.Value(kBanSection, Key(peer, "-Bnd")) &&
        !current.Value(kBanSection, Key(peer, "-Tim")))
        return;
    IniFile(banFile_).Update([&](IniDocument& ini) {
        ini.DeleteKey(kBanSection, Key(peer, "-Cnt"));
        ini.DeleteKey(kBanSection, Key(peer, "-Bnd"));
        ini.DeleteKey(kBanSection, Key(peer, "-Tim"));
    });
}

void BanKickFiles::SetBanned(std::string_view peer, const TFtpOptionsObject& options, const QDateTime& now) const {
    if (!options.BanningOn) return;
    IniFile(banFile_).Update([&](IniDocument& ini) {
        ini.WriteBool(kBanSection, Key(peer, "-Bnd"), true);
        ini.WriteString(kBanSection, Key(peer, "-Tim"), DateTimeText(now));
    });
}

bool BanKickFiles::BanCountExceeded(std::string_view peer, const TFtpOptionsObject& options) const {
    // Strictly greater: with BanRetries 3, a count of 3 is not exceeded and a count of 4 is.
    return options.BanningOn &&
           IniFile(banFile_).ReadInteger(kBanSection, Key(peer, "-Cnt"), 0) > options.BanRetries;
}

bool BanKickFiles::IsBanned(std::string_view peer, const TFtpOptionsObject& options, const QDateTime& now) const {
    if (!options.BanningOn) return false;
    const IniDocument ini = IniFile(banFile_).Read();
    if (!ini.ReadBool(kBanSection, Key(peer, "-Bnd"), false)) return false;
    QDateTime since = ParseDateTimeText(ini.ReadString(kBanSection, Key(peer, "-Tim"), ""));
    // A missing or unreadable time gives 0 ms elapsed, so the ban holds whenever BanHours is above
    // zero.
    if (!since.isValid()) since = now;
    // The product is taken in 64 bits, so large BanHours cannot overflow int; 24 hours gives
    // 86,400,000 ms.
    return since.msecsTo(now) < qint64(options.BanHours) * 3600 * 1000;
}

void BanKickFiles::IncKickCount(std::string_view peer, const TFtpOptionsObject& options) const {
    if (options.KickingOn) Increment(kickFile_, kKickSection, peer);
}

bool BanKickFiles::KickCountExceeded(std::string_view peer, const TFtpOptionsObject& options) const {
    return options.KickingOn &&
           IniFile(kickFile_).ReadInteger(kKickSection, Key(peer, "-Cnt"), 0) > options.KickRetries;
}

void BanKickFiles::ClearKickCount(std::string_view peer, const TFtpOptionsObject& options) const {
    // The existence check keeps a login from an address with no kick count from rewriting the
    // file.
    if (options.KickingOn && IniFile(kickFile_).ValueExists(kKickSection, Key(peer, "-Cnt")))
        IniFile(kickFile_).DeleteKey(kKickSection, Key(peer, "-Cnt"));
}

}  // namespace parvex
