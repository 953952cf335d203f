// The file interface's contract, the same for both backends: the POSIX one here, the Win32 one
// under wine. Opening existing regular files only, sizes and 64-bit positions, transfers with
// their counts (short at the end of the file), flushes asked for and those a close makes of a
// written file, creating a file that must be new, removing one. Flushes are made to fail
// through the fault-injecting wrapper, which sees the flush the backend itself decides on.
#include "platform/file_api.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/support/fault_injection.h"

namespace {

using platform::Access;
using platform::Closed;
using platform::FileHandle;
using platform::InvalidHandle;
using platform::Share;
using platform::SystemError;
namespace faults = platform::faults;

// What each system reports: its codes, and the line end its message texts carry.
#ifdef _WIN32
constexpr uint32_t NotFound = 2;  // ERROR_FILE_NOT_FOUND
constexpr uint32_t Exists = 80;   // ERROR_FILE_EXISTS
const std::string LineEnd = "\r\n";
const std::string Device = "NUL";
#else
constexpr uint32_t NotFound = ENOENT;
constexpr uint32_t Exists = EEXIST;
const std::string LineEnd = "\n";
const std::string Device = "/dev/null";
#endif

void ExpectSystemText(const SystemError& error) {
    std::string text = error.text;
    ASSERT_GT(text.size(), LineEnd.size()) << "no text for code " << error.code;
    EXPECT_EQ(text.substr(text.size() - LineEnd.size()), LineEnd);
}

class FileApi : public testing::Test {
protected:
    void SetUp() override {
        faults::Reset();
        // A name of its own, as runs of other checkouts may share the temporary directory.
        directory = std::filesystem::temp_directory_path() /
                    ("orvane-file-api-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(directory);
    }
    void TearDown() override {
        faults::Reset();
        std::filesystem::remove_all(directory);
    }

    std::string PathOf(const char* name) const { return (directory / name).string(); }

    std::string MakeFile(const std::string& bytes, const char* name = "data.dat") const {
        std::string path = PathOf(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The repair's own open: read-write, others may only read.
    static FileHandle OpenForRepair(const std::string& path) {
        SystemError error;
        return platform::OpenExisting(path.c_str(), Access::ReadWrite, Share::Read, &error);
    }

    std::filesystem::path directory;
};

TEST_F(FileApi, AMissingFileIsNotCreatedAndGivesTheSystemsCodeAndText) {
    SystemError error;
    std::string path = PathOf("absent.dat");
    EXPECT_EQ(platform::OpenExisting(path.c_str(), Access::ReadWrite, Share::Read, &error),
              InvalidHandle);
    EXPECT_EQ(error.code, NotFound);
    ExpectSystemText(error);
    EXPECT_FALSE(std::filesystem::exists(path)) << "an open must never create the file";
}

TEST_F(FileApi, DevicesAndDirectoriesAreRefused) {
    for (const std::string& path : {Device, directory.string()}) {
        SCOPED_TRACE(path);
        SystemError error;
        EXPECT_EQ(platform::OpenExisting(path.c_str(), Access::Read, Share::All, &error),
                  InvalidHandle);
        EXPECT_NE(error.code, 0u);
        ExpectSystemText(error);
    }
}

TEST_F(FileApi, ReadsWritesAndSizesWithTheCountsMoved) {
    std::string path = MakeFile("0123456789");
    FileHandle handle = OpenForRepair(path);
    ASSERT_NE(handle, InvalidHandle);

    SystemError error;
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

    ASSERT_EQ(platform::SeekFromStart(handle, 9), 1);
    EXPECT_EQ(platform::WriteBytes(handle, "XYZ", 3, &moved), 1);
    EXPECT_EQ(moved, 3u);
    EXPECT_EQ(platform::SeekFromStart(handle, -1), 0);
    EXPECT_EQ(platform::CloseFile(handle, &error), Closed::Ok);
    EXPECT_EQ(Contents(path), "012345678XYZ");
}

TEST_F(FileApi, AReadOnlyHandleRefusesWrites) {
    std::string path = MakeFile("abc");
    SystemError error;
    FileHandle handle = platform::OpenExisting(path.c_str(), Access::Read, Share::All, &error);
    ASSERT_NE(handle, InvalidHandle);
    uint32_t moved = 99;
    EXPECT_EQ(platform::WriteBytes(handle, "x", 1, &moved), 0);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(platform::CloseFile(handle, &error), Closed::Ok);
    EXPECT_EQ(Contents(path), "abc");
}

// Positions and sizes beyond 4 GiB travel as two halves; a low half of 0xFFFFFFFF is a valid
// value, not the failure mark.
TEST_F(FileApi, PositionsAndSizesBeyondFourGigabytes) {
    constexpr int64_t LowHalfAllOnes = 0x1FFFFFFFF;
    std::string path = MakeFile("");
    std::filesystem::resize_file(path, LowHalfAllOnes);  // sparse
    FileHandle handle = OpenForRepair(path);
    ASSERT_NE(handle, InvalidHandle);

    SystemError error;
    int64_t size = 0;
    ASSERT_EQ(platform::FileSize(handle, &size, &error), 1);
    EXPECT_EQ(size, LowHalfAllOnes);
    uint32_t moved = 0;
    ASSERT_EQ(platform::SeekFromStart(handle, LowHalfAllOnes), 1);
    ASSERT_EQ(platform::WriteBytes(handle, "M", 1, &moved), 1);
    ASSERT_EQ(platform::FileSize(handle, &size, &error), 1);
    EXPECT_EQ(size, LowHalfAllOnes + 1);

    char got[2] = {};
    ASSERT_EQ(platform::SeekFromStart(handle, LowHalfAllOnes - 1), 1);
    ASSERT_EQ(platform::ReadBytes(handle, got, 2, &moved), 1);
    EXPECT_EQ(moved, 2u);
    EXPECT_EQ(std::string(got, 2), std::string("\0M", 2));
    platform::CloseFile(handle, &error);
}

// A file written through a handle is flushed as the handle closes, and a flush that fails is
// reported with the system's reason; the handle is closed all the same, the bytes are in the
// file. A handle that wrote nothing makes no flush.
TEST_F(FileApi, AWrittenFileIsFlushedAtCloseAndAFailedFlushIsReported) {
    std::string path = MakeFile("0123");
    for (bool written : {true, false}) {
        SCOPED_TRACE(written ? "written" : "only read");
        FileHandle handle = OpenForRepair(path);
        ASSERT_NE(handle, InvalidHandle);
        uint32_t moved = 0;
        ASSERT_EQ(platform::SeekFromStart(handle, 1), 1);
        if (written) {
            ASSERT_EQ(platform::WriteBytes(handle, "ab", 2, &moved), 1);
        }
        faults::Arm(faults::Operation::Flush, 1, faults::Effect::Fail);
        SystemError error;
        EXPECT_EQ(platform::CloseFile(handle, &error), written ? Closed::FlushFailed : Closed::Ok);
        EXPECT_EQ(faults::Calls(faults::Operation::Flush), written ? 1u : 0u);
        if (written) {
            EXPECT_EQ(error.code, faults::InjectedErrorCode());
            ExpectSystemText(error);
        }
        faults::Reset();
        FileHandle again = OpenForRepair(path);
        EXPECT_NE(again, InvalidHandle) << "the handle was left open";
        platform::CloseFile(again, &error);
        EXPECT_EQ(Contents(path), "0ab3");
    }
}

TEST_F(FileApi, AFlushAskedForSaysWhetherItWasMade) {
    std::string path = MakeFile("0123");
    FileHandle handle = OpenForRepair(path);
    ASSERT_NE(handle, InvalidHandle);
    uint32_t moved = 0;
    ASSERT_EQ(platform::WriteBytes(handle, "ab", 2, &moved), 1);
    EXPECT_EQ(platform::FlushFile(handle), 1);
    faults::Arm(faults::Operation::Flush, 1, faults::Effect::Fail);
    EXPECT_EQ(platform::FlushFile(handle), 0);
    faults::Reset();
    SystemError error;
    EXPECT_EQ(platform::CloseFile(handle, &error), Closed::Ok);
    EXPECT_EQ(Contents(path), "ab23");
}

// The undo file is made with CreateNew: it must be new, and an existing file of its name is
// refused with the system's reason and left as it was.
TEST_F(FileApi, CreateNewMakesOnlyAFileThatDoesNotExistYet) {
    std::string path = PathOf("data.dat.orvane-undo");
    SystemError error;
    FileHandle created = platform::CreateNew(path.c_str(), &error);
    ASSERT_NE(created, InvalidHandle);
    uint32_t moved = 0;
    EXPECT_EQ(platform::WriteBytes(created, "undo", 4, &moved), 1);
    EXPECT_EQ(moved, 4u);
    EXPECT_EQ(platform::CloseFile(created, &error), Closed::Ok);
    EXPECT_EQ(Contents(path), "undo");

    SystemError refused;
    EXPECT_EQ(platform::CreateNew(path.c_str(), &refused), InvalidHandle);
    EXPECT_EQ(refused.code, Exists);
    ExpectSystemText(refused);
    EXPECT_EQ(Contents(path), "undo");
}

TEST_F(FileApi, RemoveTakesTheFileAwayAndSaysWhyItCannot) {
    std::string path = MakeFile("x");
    SystemError error;
    EXPECT_EQ(platform::RemoveFile(path.c_str(), &error), 1);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(platform::RemoveFile(path.c_str(), &error), 0);
    EXPECT_EQ(error.code, NotFound);
    ExpectSystemText(error);
}

}  // namespace
