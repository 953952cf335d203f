// The help text, with a line for every switch of the table, and the version.
#include "driver/help.h"

#include <cstdio>
#include <cstring>

#include "driver/switches.h"

namespace driver {
namespace {

// Reached only through AnswerInfoRequest.
void PrintHelp() {
    printf("orvane %s: corrects corrupted PAT usage counters in Btrieve files.\n\n",
           ORVANE_VERSION);
    printf(
        "Usage: orvane <FileName> [/A] [/D] [/U]\n"
        "       orvane <FileName> /R [/N]\n"
        "       orvane <FileName>... /N [/A] [/D]\n"
        "       orvane --help | -h | /?\n"
        "       orvane --version\n\n");
    printf(
        "  <FileName>  the base file of the set, always the first argument; with /N\n"
        "              every argument that is not a switch names a set. On Windows a\n"
        "              name with * or ? stands for the files it matches: with /N\n"
        "              each is a set, without /N it must match exactly one.\n");
    // One line per row of the switch table, so a new row appears here without editing the text. "
    // /%c" plus ten spaces is 14 columns, the same as "  <FileName>  ".
    for (const Switch& row : Switches) {
        printf("  /%c          %s\n", row.letter, row.help);
    }
    // This matches ScanSwitch, which accepts a leading / or - and compares the letter with ASCII
    // case folded.
    printf("  Switches start with / or -, in either case, anywhere after the file name.\n\n");
    printf(
        "Keys of the viewer (without /A): Enter or Space keep the current copy, C makes\n"
        "the other copy current and rewrites the pair at once, PgUp and PgDn page\n"
        "through the segments, Backspace steps back one pair, Esc stops.\n\n");
    printf(
        "The file set: the base file, its extension files stem.^01 to stem.^7f and its\n"
        "delta file stem.^^^, where the stem is the file name cut at its last dot.\n\n");
    printf(
        "What is written: only the four bytes of the chosen copy's usage counter, set to\n"
        "the current copy's counter plus 270; every file written is flushed before it is\n"
        "closed. Back the file up first, stop the database engine, and rebuild the file\n"
        "after any change.\n\n");
    // The statuses 0, 4 and 8 are the constants of main.cpp, and "the highest applies" is the
    // std::max over sets in CheckSets; this text must follow them by hand.
    printf(
        "Exit status: 0 when the run ends, also when a file cannot be opened or is\n"
        "refused (the message says why); 1 when no file is named. With /N: 0 when no\n"
        "pair would change, 4 when one would, 8 when a set could not be checked, or\n"
        "not all of it; the highest applies. With /R: 0 when the set was restored or\n"
        "there was nothing to restore, 8 when the restore was refused or failed (with\n"
        "/N: 4 when a counter would be restored). Stopped by Ctrl+C or another signal:\n"
        "128 + its number (Windows: 0xC000013A).\n\n");
    printf("The manual: man orvane; on Windows, README.txt beside orvane.exe.\n");
}

}  // namespace

// The comparison is exact, so "--HELP" or "/h" is not answered. main calls this only with argv[1],
// so a help switch later on the line is not answered either.
bool AnswerInfoRequest(const char* argument) {
    if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0 ||
        strcmp(argument, "/?") == 0) {
        PrintHelp();
        return true;
    }
    if (strcmp(argument, "--version") == 0) {
        // The same prefix and version as the first line of the help.
        printf("orvane %s\n", ORVANE_VERSION);
        return true;
    }
    return false;
}

}  // namespace driver
