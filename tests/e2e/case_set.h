// The set description of an end-to-end case (its `set` file): which files the case's directory
// holds before the program runs, and what holds the set while the first run is made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixture.h"

namespace e2e {

// What keeps the set busy during the first run: nothing, another run of the program waiting in
// its viewer, or a process holding a writer's lock on the base file.
enum class Holder { None, Viewer, Lock };

struct CaseSet {
    std::optional<fixture::SetSpec> setSpec;  // built when the file names a version
    std::vector<std::string> baseNames;       // the built set's base files (maybe in a folder),
                                              // each a copy of the set; none means data.dat
    std::vector<std::pair<uint64_t, std::string>> pokes;  // bytes put into the built image
    uint64_t length = 0;                                  // the built image cut or grown to this
    // Files copied from the real engine's sample files: the sample's name and the copy's.
    std::vector<std::pair<std::string, std::string>> copies;
    std::vector<std::pair<std::string, std::string>> files;  // other files: name and content
    std::vector<std::string> directories;  // made first, in order, so files can go in them
    Holder holder = Holder::None;
};

// Reads a set file; on a line it cannot read, sets `error` to say which.
CaseSet ReadCaseSet(const std::string& path, std::string& error);

// Writes the set into dir; `realFiles` is where copied files come from. Empty, or what failed.
std::string WriteCaseSet(const CaseSet& set, const std::string& dir, const std::string& realFiles);

}  // namespace e2e
