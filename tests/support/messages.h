// The program's messages as the tests expect them, written out once: switch acknowledgements,
// open and format failures, warnings, report and closing lines (with "\n" line ends as the
// program means them; a Windows build's streams turn them into "\r\n").
#pragma once

#include <cstdint>
#include <string>

namespace messages {

inline const std::string AutoLines =
    "Auto-Fix-It Activated!\nMan, I really hope you had a backup...\n";
inline const std::string ClosingLines =
    "\n\nYou have changed all or part of your Btrieve file.\n"
    "Rebuild the file immediately to avoid further corruption.\n\n";
inline const std::string DeltaLine = "Delta File Found and Opened!\r\n";
inline const std::string PreSixLine = "File Version is Pre-6.x. There is no PAT to fix!\n";

// A failed open: the system's code and its text, which carries its own line end.
inline std::string FailedOpen(const std::string& name, int code, const std::string& text) {
    return "Failed to Open File <" + name + ">, Status Code " + std::to_string(code) + ", " + text;
}

// Not a Btrieve file: too short or no signature, no room for FCR copy 1, copy 1 cut short.
inline const std::string NotBtrieve = "Not a Btrieve File!\n";
inline const std::string NotBtrieveNoCopy1 = "Not a Btrieve File....\n";
inline const std::string NotBtrieveShortCopy1 = "Not a Btrieve File.....\n";

inline const std::string CompressionWarning =
    "\nWarning: v9.50 files with Page Compression are not yet supported!\n\n";
// The warning for versions above 9.50, given as the program prints them ("10.00", "16").
inline std::string VersionWarning(const std::string& version) {
    return "\nWarning: v" + version + " files are NOT completely supported!\n\n";
}
inline std::string UnexpectedPageSize(int pageSize) {
    return "Unexpected Page Size <" + std::to_string(pageSize) + ">\n";
}

// /A leaves a pair whose copy 1 the engine never wrote; `pair` is "FCR" or "PAT Pair n".
inline std::string NeverWritten(const std::string& pair) {
    return pair + ": copy 1 was never written; left as it is.\n";
}

inline const std::string IdWarning = "==>PAT Page ID's Do Not Match.\n";
inline const std::string WrongPatPair = "Writing to incorrect PAT Pair!!!\r\n";
inline const std::string WriteFailed = "Sorry, unable to change at this time.\n";

// Another process opened a file of the set for writing during the run, which stopped there.
inline std::string OpenedForWriting(const std::string& name, uint32_t lastPair) {
    return "File <" + name +
           "> was opened for writing by another process during the run; stopped after PAT pair " +
           std::to_string(lastPair) + ".\n";
}

// A Linux build without a terminal to read keys from.
inline const std::string NoConsole =
    "No console to read keys from (/dev/tty: No such device or address); stopping.\n";

}  // namespace messages
