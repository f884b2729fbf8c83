/*
 * Checks how times become text: numbers padded with leading zeros, a UTC time written as year,
 * month, day, hour, minute and second plus milliseconds, and a file's or folder's modification
 * time read back in that form.
 */
#include "ftpengine/filetimes.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace parvex;

TEST(FileTimes, Texts) {
    EXPECT_EQ(PadWithZeros(7, 3), "007");
    // A number wider than the width asked for is kept whole, not cut.
    EXPECT_EQ(PadWithZeros(12345, 4), "12345");
    EXPECT_EQ(PadWithZeros(0, 2), "00");
    const QDateTime t(QDate(2001, 1, 2), QTime(3, 4, 5, 6), Qt::UTC);
    // Six milliseconds become ".006", padded to three digits.
    EXPECT_EQ(FormatUtcTime(t), "20010102030405.006");
    // A local time is written as the UTC time it stands for.
    EXPECT_EQ(FormatUtcTime(t.toOffsetFromUtc(3600)), "20010102030405.006");
}

TEST(FileTimes, ModificationTimeOfFilesAndFolders) {
    QTemporaryDir tmp;
    const std::string file = tmp.path().toStdString() + "/f.txt";
    QFile f(QString::fromStdString(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // 2020-05-06 07:08:09.123 UTC
    const timespec when[2] = {{1588748889, 123000000}, {1588748889, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), when, 0), 0);
    // The folder gets the same times, so that its path with a trailing slash below reads back the
    // same text.
    ASSERT_EQ(::utimensat(AT_FDCWD, tmp.path().toStdString().c_str(), when, 0), 0);

    EXPECT_EQ(UtcFileTimeText(file), "20200506070809.123");
    EXPECT_EQ(UtcFileTimeText(tmp.path().toStdString() + "/"), "20200506070809.123");
    // A missing path gives empty text, not an error.
    EXPECT_EQ(UtcFileTimeText(tmp.path().toStdString() + "/missing"), "");
    EXPECT_EQ(UtcFileTimeText(""), "");
}
