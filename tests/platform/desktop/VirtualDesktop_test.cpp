// The in-memory desktop backend that the window tests and the demo run on.
#include "platform/virtual/VirtualDesktop.h"

#include <gtest/gtest.h>

namespace {

TEST(VirtualDesktopTest, ResourcesCanBeReplacedAndRemoved) {
    static const std::uint8_t bytes[] = {7, 8};
    static const Platform::ResourceEntry entries[] = {{"BIN", "#101", bytes, 2}};
    // The table {entries, 1} seeds the desktop with its starting resources; the count 1 has to
    // match the array.
    Platform::Virtual::CDesktop desktop({entries, 1});
    Platform::ResourceData data;
    ASSERT_TRUE(desktop.Resources().Find("BIN", "#101", data));
    EXPECT_EQ(std::vector<std::uint8_t>(data.data, data.data + data.size), (std::vector<std::uint8_t>{7, 8}));

    // Setting an existing type and name replaces the bytes: the size goes from 2 to 3, the
    // characters of "abc" without a terminating null.
    desktop.resources.Set("BIN", "#101", std::string("abc"));
    ASSERT_TRUE(desktop.Resources().Find("BIN", "#101", data));
    EXPECT_EQ(data.size, 3u);
    desktop.resources.Remove("BIN", "#101");
    EXPECT_FALSE(desktop.Resources().Find("BIN", "#101", data));
}

TEST(VirtualDesktopTest, TempFolderKeepsFilesAndFailsOnDemand) {
    Platform::Virtual::CDesktop desktop;
    std::string temp, folder;
    ASSERT_TRUE(desktop.TempFolder().GetTempPath(260, temp));
    // The first argument limits the path length: 260 is enough, 3 is too short, and the call then
    // fails.
    EXPECT_FALSE(desktop.TempFolder().GetTempPath(3, temp));
    ASSERT_TRUE(desktop.TempFolder().CreatePrivateFolder(temp, folder));
    const std::uint8_t byte = 1;
    // The name is appended straight to the folder, with no separator added in between.
    EXPECT_TRUE(desktop.TempFolder().WriteNewFile(folder + "f", &byte, 1));
    EXPECT_FALSE(desktop.TempFolder().WriteNewFile(folder + "f", &byte, 1)) << "files are only ever new";
    desktop.tempFolder.failWrite = true;
    EXPECT_FALSE(desktop.TempFolder().WriteNewFile(folder + "g", &byte, 1));
    // Neither the refused duplicate of "f" nor the failed write of "g" leaves an entry behind.
    EXPECT_EQ(desktop.tempFolder.files.size(), 1u);
}

TEST(VirtualDesktopTest, LauncherRecordsAndRunsTheProgramWhileWaitedFor) {
    Platform::Virtual::CDesktop desktop;
    int runs = 0;
    desktop.launcher.onRun = [&](const Platform::Virtual::LaunchRecord& record) {
        EXPECT_EQ(record.program, "/p");
        ++runs;
    };
    const Platform::CProcessHandle process = desktop.Launcher().LaunchElevated("/p", "/");
    ASSERT_TRUE(process.valid());
    // Launching only records the program; the callback runs inside WaitForExit, which also sets
    // the record's waited mark.
    EXPECT_EQ(runs, 0);
    desktop.Launcher().WaitForExit(process);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(desktop.launcher.launches.at(0).waited);

    desktop.launcher.refuseElevation = true;
    EXPECT_FALSE(desktop.Launcher().LaunchElevated("/p", "/").valid());
    // A refused launch returns an invalid handle but is still recorded, so the count goes from 1
    // to 2.
    EXPECT_EQ(desktop.launcher.launches.size(), 2u);
}

} // namespace
