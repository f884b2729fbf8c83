// Failed logins and refused commands counted per client address, in two ini
// files of the Data folder shared by every profile: Data/BannCtrl.ini
// (section "BannList": <peer>-Cnt, <peer>-Bnd, <peer>-Tim) and
// Data/KickCtrl.ini (section "KickCtrlList": <peer>-Cnt). Failed logins lead
// to a temporary ban of the address, refused commands to the session being
// kicked. Only a successful login from the address clears its counters.
// Whether they are used, and their limits, are the asking profile's options.
#pragma once

#include <QDateTime>

#include <string>
#include <string_view>

namespace parvex {

struct TFtpOptionsObject;

class BanKickFiles {
public:
    // The files of the given Data folder (with a trailing '/').
    explicit BanKickFiles(std::string dataFolder);

    void IncBanCount(std::string_view peer, const TFtpOptionsObject& options) const;
    void ClearBan(std::string_view peer, const TFtpOptionsObject& options) const;
    void SetBanned(std::string_view peer, const TFtpOptionsObject& options,
                   const QDateTime& now = QDateTime::currentDateTime()) const;
    bool BanCountExceeded(std::string_view peer, const TFtpOptionsObject& options) const;
    // Banned, and the ban set less than BanHours ago (a ban without its time
    // started now).
    bool IsBanned(std::string_view peer, const TFtpOptionsObject& options,
                  const QDateTime& now = QDateTime::currentDateTime()) const;

    void IncKickCount(std::string_view peer, const TFtpOptionsObject& options) const;
    bool KickCountExceeded(std::string_view peer, const TFtpOptionsObject& options) const;
    void ClearKickCount(std::string_view peer, const TFtpOptionsObject& options) const;

    const std::string& BanFile() const { return banFile_; }
    const std::string& KickFile() const { return kickFile_; }

private:
    std::string banFile_;
    std::string kickFile_;
};

}  // namespace parvex
