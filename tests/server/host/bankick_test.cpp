/*
 * Tests the ban and kick counters that BanKickFiles keeps in INI-style files inside a temporary
 * folder for each process. SetUp sets the options to ban after three retries for two hours and to
 * kick after two retries. Each test builds BanKickFiles on that folder, drives counts, bans and
 * clears for one address, and checks the answers. One test also checks the exact text of the ban
 * file. Other tests cover a hand-written file and counters that are switched off.
 */
#include "server/host/bankick.h"

#include "datamodel/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace parvex {
namespace {

class BanKick : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs apart, and remove_all clears what an earlier
        // interrupted run left behind.
        folder = std::filesystem::temp_directory_path() / ("bankick-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        options.BanningOn = true;
        options.BanRetries = 3;
        options.BanHours = 2;
        options.KickingOn = true;
        options.KickRetries = 2;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    TFtpOptionsObject options;
    BanKickFiles Files() { return BanKickFiles(folder.string() + "/"); }
};

// A fixed moment, so the time written into the ban file can be compared as text.
const QDateTime kNow(QDate(2026, 6, 1), QTime(10, 0));

TEST_F(BanKick, TheFourthFailureOfThreeRetriesBansForBanHours) {
    const BanKickFiles files = Files();
    // Against three retries, the checks after 0, 1, 2 and 3 failures all stay false; only the
    // count of 4 exceeds the limit.
    for (int failure = 1; failure <= 4; ++failure) {
        EXPECT_FALSE(files.BanCountExceeded("10.1.2.3", options)) << failure;
        files.IncBanCount("10.1.2.3", options);
    }
    EXPECT_TRUE(files.BanCountExceeded("10.1.2.3", options));
    files.SetBanned("10.1.2.3", options, kNow);
    // A ban runs from kNow up to, but not including, kNow plus BanHours: 7199 seconds later the
    // address is still banned, and at 7200 it is not.
    EXPECT_TRUE(files.IsBanned("10.1.2.3", options, kNow.addSecs(2 * 3600 - 1)));
    EXPECT_FALSE(files.IsBanned("10.1.2.3", options, kNow.addSecs(2 * 3600)));  // exactly BanHours: over
    EXPECT_FALSE(files.IsBanned("10.1.2.4", options, kNow));
    // An expired ban keeps the count above the limit, so the next failure bans again at once.
    EXPECT_TRUE(files.BanCountExceeded("10.1.2.3", options));

    std::ifstream in(files.BanFile());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Lines end in CRLF under a [BannList] section, with keys "<address>-Cnt", "-Bnd" and "-Tim"
    // written in the order they were set.
    EXPECT_EQ(text, "[BannList]\r\n10.1.2.3-Cnt=4\r\n10.1.2.3-Bnd=1\r\n10.1.2.3-Tim=2026-06-01 10:00:00\r\n");

    // Clearing resets both the count and the ban flag for the address.
    files.ClearBan("10.1.2.3", options);
    EXPECT_FALSE(files.BanCountExceeded("10.1.2.3", options));
    EXPECT_FALSE(files.IsBanned("10.1.2.3", options, kNow));
}

TEST_F(BanKick, ABanWithoutItsTimeStartedNowAndZeroHoursNeverBans) {
    // A file with a ban flag but no time entry.
    std::ofstream(folder / "BannCtrl.ini") << "[BannList]\r\n1.1.1.1-Bnd=1\r\n";
    // The missing time is taken as the current moment, so the address is banned at kNow; with
    // BanHours at 0 that span is empty.
    EXPECT_TRUE(Files().IsBanned("1.1.1.1", options, kNow));
    options.BanHours = 0;
    EXPECT_FALSE(Files().IsBanned("1.1.1.1", options, kNow));
}

TEST_F(BanKick, SwitchedOffCountersNeitherReadNorWrite) {
    // A count of 9 would exceed the three retries if it were read.
    std::ofstream(folder / "BannCtrl.ini") << "[BannList]\r\n1.1.1.1-Bnd=1\r\n1.1.1.1-Cnt=9\r\n";
    options.BanningOn = false;
    options.KickingOn = false;
    const BanKickFiles files = Files();
    files.IncBanCount("1.1.1.1", options);
    files.IncKickCount("1.1.1.1", options);
    files.ClearBan("1.1.1.1", options);
    EXPECT_FALSE(files.IsBanned("1.1.1.1", options, kNow));
    EXPECT_FALSE(files.BanCountExceeded("1.1.1.1", options));
    // With kicking off, no kick file is even created.
    EXPECT_FALSE(std::filesystem::exists(files.KickFile()));
    options.BanningOn = true;
    // The calls above left the file untouched, so banning on again reads the old ban.
    EXPECT_TRUE(files.IsBanned("1.1.1.1", options, kNow));
}

TEST_F(BanKick, KicksCountPerAddressUntilALoginClearsThem) {
    const BanKickFiles files = Files();
    // Three refusals against two retries exceed the limit, and the count belongs to this address
    // alone, so its neighbour stays clear.
    for (int refusal = 1; refusal <= 3; ++refusal) files.IncKickCount("5.5.5.5", options);
    EXPECT_TRUE(files.KickCountExceeded("5.5.5.5", options));
    EXPECT_FALSE(files.KickCountExceeded("5.5.5.6", options));
    files.ClearKickCount("5.5.5.5", options);
    EXPECT_FALSE(files.KickCountExceeded("5.5.5.5", options));
}

}  // namespace
}  // namespace parvex
