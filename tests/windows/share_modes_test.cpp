// The Win32 backend's share modes are the system's own (the POSIX backend emulates them with
// locks, which its own tests cover): who may open a file that a handle holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_api.h"

namespace {

using platform::Access;
using platform::FileHandle;
using platform::InvalidHandle;
using platform::Share;
using platform::SystemError;

constexpr uint32_t SharingViolation = 32;

struct ShareCase {
    Access firstAccess;
    Share firstShare;
    Access secondAccess;
    Share secondShare;
    bool secondOpens;
};

TEST(Win32FileApi, ShareModesAreTheSystems) {
    const ShareCase cases[] = {
        // The repair mode lets readers that tolerate a writer in, and keeps writers out.
        {Access::ReadWrite, Share::Read, Access::Read, Share::All, true},
        {Access::ReadWrite, Share::Read, Access::ReadWrite, Share::Read, false},
        {Access::ReadWrite, Share::Read, Access::Read, Share::None, false},
        // An exclusive reader keeps everyone out.
        {Access::Read, Share::None, Access::Read, Share::All, false},
        // A shared reader admits a writer that lets it read on.
        {Access::Read, Share::All, Access::ReadWrite, Share::Read, true},
    };
    std::filesystem::path directory = std::filesystem::temp_directory_path() / "orvane-share-modes";
    std::filesystem::create_directories(directory);
    std::string path = (directory / "data.dat").string();
    std::ofstream(path, std::ios::binary) << "0123456789";
    for (const ShareCase& c : cases) {
        SystemError error;
        FileHandle first =
            platform::OpenExisting(path.c_str(), c.firstAccess, c.firstShare, &error);
        ASSERT_NE(first, InvalidHandle);
        FileHandle second =
            platform::OpenExisting(path.c_str(), c.secondAccess, c.secondShare, &error);
        EXPECT_EQ(second != InvalidHandle, c.secondOpens);
        if (second != InvalidHandle) {
            platform::CloseFile(second, &error);
        } else {
            EXPECT_EQ(error.code, SharingViolation);
        }
        platform::CloseFile(first, &error);
    }
    std::filesystem::remove_all(directory);
}

}  // namespace
