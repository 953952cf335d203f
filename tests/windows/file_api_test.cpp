// The Win32 file backend against the system itself: error codes and texts, the system's share
// modes, 64-bit positions (low half 0xFFFFFFFF included) and refusal of devices.
#include "platform/file_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using platform::Access;
using platform::FileHandle;
using platform::InvalidHandle;
using platform::Share;
using platform::SystemError;

// Win32 error codes for a missing file and for a sharing violation.
constexpr uint32_t FileNotFound = 2;
constexpr uint32_t SharingViolation = 32;

class Win32FileApi : public testing::Test {
protected:
    // Each test uses its own temporary directory named after the test. It is removed first, so
    // leftovers from an earlier run cannot change a result.
    void SetUp() override {
        directory = std::filesystem::temp_directory_path() /
                    ("orvane-" +
                     std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::string MakeFile(const std::string& bytes, const char* name = "data.dat") {
        std::string path = (directory / name).string();
        // The stream is a temporary, so it is flushed and closed by the end of this statement,
        // before the backend opens the path.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path directory;
};

TEST_F(Win32FileApi, MissingFileGivesCodeTwoAndSystemText) {
    SystemError error;
    std::string path = (directory / "absent.dat").string();
    EXPECT_EQ(platform::OpenExisting(path.c_str(), Access::ReadWrite, Share::Read, &error),
              InvalidHandle);
    EXPECT_EQ(error.code, FileNotFound);
    std::string text = error.text;
    // The system message ends in CR LF; the size check keeps the two-character suffix read in
    // range.
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_FALSE(std::filesystem::exists(path)) << "an open must never create the file";
}

// The NUL device and a directory both fail to open, each with a nonzero code and a non-empty text.
TEST_F(Win32FileApi, DevicesAndDirectoriesAreRefused) {
    for (std::string path : {std::string("NUL"), directory.string()}) {
        SystemError error;
        EXPECT_EQ(platform::OpenExisting(path.c_str(), Access::Read, Share::All, &error),
                  InvalidHandle)
            << path;
        EXPECT_NE(error.code, 0u) << path;
        EXPECT_NE(error.text[0], '\0') << path;
    }
}

// Two opens of the same file. secondOpens says whether the second open must succeed while the
// first is still held.
struct ShareCase {
    Access firstAccess;
    Share firstShare;
    Access secondAccess;
    Share secondShare;
    bool secondOpens;
};

TEST_F(Win32FileApi, ShareModesAreTheSystems) {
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
    std::string path = MakeFile("0123456789");
    // Both handles are closed before the next case, so each case starts with the file unopened. A
    // refused second open must report code 32.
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
}

// These functions return 1 on success and 0 on failure, and report the bytes moved through a
// separate out parameter.
TEST_F(Win32FileApi, ReadsWritesAndSizes) {
    std::string path = MakeFile("0123456789");
    SystemError error;
    FileHandle handle =
        platform::OpenExisting(path.c_str(), Access::ReadWrite, Share::Read, &error);
    ASSERT_NE(handle, InvalidHandle);

    int64_t size = 0;
    ASSERT_EQ(platform::FileSize(handle, &size, &error), 1);
    EXPECT_EQ(size, 10);
    char buffer[16] = {};
    uint32_t moved = 99;
    EXPECT_EQ(platform::ReadBytes(handle, buffer, 4, &moved), 1) << "the size leaves it at the end";
    EXPECT_EQ(moved, 0u);

    ASSERT_EQ(platform::SeekFromStart(handle, 8), 1);
    EXPECT_EQ(platform::ReadBytes(handle, buffer, 4, &moved), 1);
    EXPECT_EQ(moved, 2u) << "a read past the end comes back short";
    EXPECT_EQ(std::string(buffer, 2), "89");

    // Writing three bytes at position 9 overwrites the last byte and grows the file to 12 bytes. A
    // negative position is refused with 0.
    ASSERT_EQ(platform::SeekFromStart(handle, 9), 1);
    EXPECT_EQ(platform::WriteBytes(handle, "XYZ", 3, &moved), 1);
    EXPECT_EQ(moved, 3u);
    EXPECT_EQ(platform::SeekFromStart(handle, -1), 0);
    platform::CloseFile(handle, &error);

    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "012345678XYZ");
}

TEST_F(Win32FileApi, ReadOnlyHandleRefusesWrites) {
    std::string path = MakeFile("abc");
    SystemError error;
    FileHandle handle = platform::OpenExisting(path.c_str(), Access::Read, Share::All, &error);
    ASSERT_NE(handle, InvalidHandle);
    uint32_t moved = 99;
    // A write through a read-only handle fails and sets moved to 0, overwriting the 99.
    EXPECT_EQ(platform::WriteBytes(handle, "x", 1, &moved), 0);
    EXPECT_EQ(moved, 0u);
    platform::CloseFile(handle, &error);
}

// Positions and sizes beyond 4 GiB travel as two halves; a low half of 0xFFFFFFFF is a valid
// value, not the failure mark.
TEST_F(Win32FileApi, PositionsAndSizesBeyondFourGigabytes) {
    // 0x1FFFFFFFF is one byte below 8 GiB, so both the size and a seek to the end carry an
    // all-ones low half.
    constexpr int64_t LowHalfAllOnes = 0x1FFFFFFFF;
    std::string path = MakeFile("");
    std::filesystem::resize_file(path, LowHalfAllOnes);  // sparse
    SystemError error;
    FileHandle handle =
        platform::OpenExisting(path.c_str(), Access::ReadWrite, Share::Read, &error);
    ASSERT_NE(handle, InvalidHandle);

    int64_t size = 0;
    ASSERT_EQ(platform::FileSize(handle, &size, &error), 1);
    EXPECT_EQ(size, LowHalfAllOnes);
    uint32_t moved = 0;
    ASSERT_EQ(platform::SeekFromStart(handle, LowHalfAllOnes), 1);
    // Writing one byte at the end grows the size to 0x200000000, where the low half wraps to zero.
    ASSERT_EQ(platform::WriteBytes(handle, "M", 1, &moved), 1);
    ASSERT_EQ(platform::FileSize(handle, &size, &error), 1);
    EXPECT_EQ(size, LowHalfAllOnes + 1);

    char got[2] = {};
    // Reading back across the old end returns the sparse region's zero byte, then 'M'.
    ASSERT_EQ(platform::SeekFromStart(handle, LowHalfAllOnes - 1), 1);
    ASSERT_EQ(platform::ReadBytes(handle, got, 2, &moved), 1);
    EXPECT_EQ(moved, 2u);
    EXPECT_EQ(std::string(got, 2), std::string("\0M", 2));
    platform::CloseFile(handle, &error);
}

}  // namespace
