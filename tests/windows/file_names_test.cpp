// The Win32 expansion of file arguments against the system's own listing: the order it lists,
// the folder part kept as typed, directories passed over, and names without wildcards untouched.
#include "platform/file_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(Win32FileNames, WildcardsNameTheMatchingFilesInTheSystemsOrder) {
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / "orvane-file-names";
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory / "d.dat");
    for (const char* name : {"b.dat", "A.DAT", "c.txt", "ab.dat"}) {
        std::ofstream(directory / name) << name;
    }
    const std::string dir = directory.string();
    using Names = std::vector<std::string>;
    const std::pair<std::string, Names> cases[] = {
        {dir + "\\*.dat", {dir + "\\A.DAT", dir + "\\ab.dat", dir + "\\b.dat"}},
        {dir + "/?.dat", {dir + "/A.DAT", dir + "/b.dat"}},
        {dir + "\\*.xyz", {}},
        {dir + "\\missing\\*.dat", {}},
        {dir + "\\b.dat", {dir + "\\b.dat"}},
        {dir + "\\absent.dat", {dir + "\\absent.dat"}},
    };
    for (const auto& [argument, files] : cases) {
        EXPECT_EQ(platform::FilesNamedBy(argument.c_str()), files) << argument;
    }
    std::filesystem::remove_all(directory);
}

}  // namespace
