// Reads and writes the set description of an end-to-end case: one setting a line, the fixture
// builder's field names for the Btrieve set, a few words for other files and holders.
#include "tests/e2e/case_set.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/e2e/case_files.h"

namespace e2e {
namespace {

// Numbers in decimal or with 0x in hexadecimal; false when a word is not a whole number.
bool ReadNumbers(std::istringstream& words, std::vector<uint64_t>& numbers) {
    // Reads every remaining word of the line; strtoull with base 0 takes decimal or a 0x prefix,
    // and `end` marks where the number stopped.
    for (std::string word; words >> word;) {
        char* end = nullptr;
        numbers.push_back(strtoull(word.c_str(), &end, 0));
        // The number is pushed before the check, so a word like "12k" leaves 12 in `numbers` and
        // then fails at 'k'; callers treat false as a bad line and ignore what was pushed.
        if (*end != '\0') {
            return false;
        }
    }
    return true;
}

// The rest of a line after one space: the text of a poke or of a file.
std::string Rest(std::istringstream& words) {
    std::string text;
    // Drops only the single space after the previous word, so any further spaces belong to the
    // text: "file a.txt  hi" gives " hi". When the line ends right after the word, the text stays
    // empty.
    words.get();
    std::getline(words, text);
    return text;
}

// Applies one setting of the Btrieve set; false when the key or its numbers are wrong.
bool SetField(fixture::SetSpec& setSpec, const std::string& key, const std::vector<uint64_t>& n) {
    // True when exactly `wanted` numbers followed the key; a key with the wrong count falls
    // through to the final false.
    auto count = [&n](size_t wanted) { return n.size() == wanted; };
    if (key == "version" && count(1)) {
        setSpec.version = uint16_t(n[0]);
    } else if (key == "storedVersion" && count(1)) {
        setSpec.storedVersion = uint16_t(n[0]);
    } else if (key == "oldLayout" && count(0)) {
        setSpec.oldLayout = true;
    } else if (key == "pageSize" && count(1)) {
        setSpec.pageSize = uint16_t(n[0]);
    } else if (key == "fcrCounters" && count(2)) {
        setSpec.fcrCounters = {uint32_t(n[0]), uint32_t(n[1])};
    } else if (key == "patPairCountInFcr" && count(1)) {
        setSpec.patPairCountInFcr = uint32_t(n[0]);
    } else if (key == "pageCount" && count(1)) {
        setSpec.pageCount = uint32_t(n[0]);
    } else if (key == "compressed" && count(0)) {
        setSpec.compressed = true;
    } else if (key == "physicalPageSize" && count(1)) {
        setSpec.physicalPageSize = uint16_t(n[0]);
    } else if (key == "healthyPairs" && count(1)) {
        // Replaces any pairs set so far: "healthyPairs 2" gives {0x101, 0x201} and {0x102, 0x202}.
        setSpec.patCounters.clear();
        for (uint32_t pair = 1; pair <= n[0]; ++pair) {
            setSpec.patCounters.push_back({pair + 0x100, pair + 0x200});
        }
    } else if (key == "pair" && count(3) && n[0] >= 1 && n[0] <= setSpec.patCounters.size() + 1) {
        // Grows the list by one only when appending; an existing pair is overwritten in place.
        setSpec.patCounters.resize(std::max<size_t>(setSpec.patCounters.size(), n[0]));
        setSpec.patCounters[n[0] - 1] = {uint32_t(n[1]), uint32_t(n[2])};
    } else if (key == "mismatchedIdPairs" && !n.empty()) {
        setSpec.mismatchedIdPairs.assign(n.begin(), n.end());
    } else if (key == "extentSizes" && !n.empty()) {
        setSpec.extentSizes = n;
    } else if (key == "delta" && count(0)) {
        setSpec.delta = true;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// ReadSettingLines calls the lambda once per line, and a false return stops the reading with
// `error` set. The set is returned even then, filled up to the refused line.
CaseSet ReadCaseSet(const std::string& path, std::string& error) {
    CaseSet set;
    ReadSettingLines(path, error, [&](const std::string& key, std::istringstream& words) {
        bool ok = true;
        if (key == "poke") {
            uint64_t offset = 0;
            // Offsets are read as plain decimal. The poke is pushed even when the offset fails to
            // read; `ok` false then ends the reading.
            ok = bool(words >> offset);
            set.pokes.push_back({offset, Rest(words)});
        } else if (key == "file") {
            std::string name;
            ok = bool(words >> name);
            set.files.push_back({name, Rest(words)});
        } else if (key == "copy") {
            std::string sample;
            ok = bool(words >> sample);
            std::string name = sample;
            // The copy's name is optional: a failed read leaves `name` holding the sample's name,
            // so "copy X" writes X under its own name.
            words >> name;
            set.copies.push_back({sample, name});
        } else if (key == "baseName" || key == "directory" || key == "hold") {
            std::string word;
            ok = bool(words >> word);
            if (key == "baseName") {
                set.baseNames.push_back(word);
            } else if (key == "directory") {
                set.directories.push_back(word);
            } else {
                // Any word other than viewer or lock still sets Lock, but `ok` false stops the
                // reading.
                ok = ok && (word == "viewer" || word == "lock");
                set.holder = word == "viewer" ? Holder::Viewer : Holder::Lock;
            }
        } else {
            std::vector<uint64_t> numbers;
            ok = ReadNumbers(words, numbers);
            // "length" with any count other than one falls to the branch below, where it is
            // refused either way.
            if (ok && key == "length" && numbers.size() == 1) {
                set.length = numbers[0];
            } else if (ok) {
                if (!set.setSpec && key != "version") {
                    ok = false;  // the version comes first: it says a set is built
                } else {
                    // Creates the spec on the "version" line and keeps the existing one on every
                    // later line.
                    set.setSpec = set.setSpec.value_or(fixture::SetSpec{});
                    ok = SetField(*set.setSpec, key, numbers);
                }
            }
        }
        return ok;
    });
    return set;
}

std::string WriteCaseSet(const CaseSet& set, const std::string& dir, const std::string& realFiles) {
    for (const std::string& name : set.directories) {
        // mkdir fails on an existing path, so a directory listed twice ends the writing.
        if (mkdir((dir + "/" + name).c_str(), 0755) != 0) {
            return "cannot make the directory " + name;
        }
    }
    // Pokes and length apply only when a version built a set; otherwise they are ignored.
    if (set.setSpec) {
        fixture::FileSetImage image = fixture::Build(*set.setSpec);
        for (const auto& [offset, bytes] : set.pokes) {
            image.Poke(offset, bytes);
        }
        // Zero means "leave the length as built", so an image cannot be cut to zero bytes.
        if (set.length != 0) {
            image.SetLength(set.length);
        }
        for (const std::string& name :
             set.baseNames.empty() ? std::vector<std::string>{"data.dat"} : set.baseNames) {
            image.Write(dir, name);
        }
    }
    std::vector<std::pair<std::string, std::string>> files = set.files;
    for (const auto& [sample, name] : set.copies) {
        // Copies go after the `file` entries, so a copy with the same name as a file is written
        // later and replaces it.
        files.push_back({name, fixture::ReadFile(realFiles + "/" + sample)});
        // An empty sample reads the same as a missing one and is reported as unreadable.
        if (files.back().second.empty()) {
            return "cannot read " + realFiles + "/" + sample;
        }
    }
    for (const auto& [name, content] : files) {
        // Binary mode keeps the bytes exactly, with no line-end translation.
        if (!(std::ofstream(dir + "/" + name, std::ios::binary) << content)) {
            return "cannot write " + name;
        }
    }
    // Empty means success; each earlier return leaves what was already written in place.
    return "";
}

}  // namespace e2e
