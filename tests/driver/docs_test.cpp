// The documents a person reads list every switch of the program's table, each with an entry of
// its own, and say how to ask the program for its help.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "driver/switches.h"

namespace {

struct Document {
    const char* path;          // from the source tree's root
    const char* entry;         // how a switch's entry starts; '@' stands for its letter
    const char* helpRequests;  // how the document writes the help's arguments, '|' between
};

const Document Documents[] = {
    {"README.md", "\n- `/@`", "`--help`|`/?`|`--version`"},
    {"doc/orvane.1", "\n.TP\n.B /@\n", "\\-\\-help|/?|\\-\\-version"},
    {"doc/README-windows.txt", "\n    /@  ", "/?"},
};

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Documents, ListEverySwitchAndTheHelp) {
    ASSERT_FALSE(driver::Switches.empty());
    for (const Document& document : Documents) {
        SCOPED_TRACE(document.path);
        const std::string text = Read(std::string(ORVANE_SOURCE_DIR) + "/" + document.path);
        ASSERT_FALSE(text.empty()) << "cannot read it";
        for (const driver::Switch& row : driver::Switches) {
            std::string entry = document.entry;
            entry[entry.find('@')] = row.letter;
            EXPECT_NE(text.find(entry), std::string::npos) << "no entry for /" << row.letter;
        }
        std::istringstream requests(document.helpRequests);
        for (std::string request; std::getline(requests, request, '|');) {
            EXPECT_NE(text.find(request), std::string::npos) << "does not say " << request;
        }
    }
}

}  // namespace
