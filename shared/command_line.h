// What the newer programs share on their command lines: --help, usage
// errors, counts and numbers after an option, and a 3-number offset.
#pragma once

#include <cstddef>
#include <string>

// A program's name (as its messages start) and its whole usage text.
struct CommandLine {
    const char* program;  //!< "octtiles"
    const char* usage;    //!< ends with a newline
};

// True for --help and -h.
bool AsksForHelp(const char* word);

// The usage on standard output; returns 0, the status of an answered --help.
int PrintUsage(const CommandLine& line);

// "PROGRAM: WHAT" and the usage on standard error; returns 2, the status of
// every usage error.
int UsageError(const CommandLine& line, const std::string& what);

// The word after argv[i] as a whole number from lo to hi, moving i onto it;
// false when there is no word or it is not such a number (i moves anyway).
bool NextCount(int argc, char** argv, int& i, long lo, long hi, long& value);

// The word after argv[i] as a finite number, moving i onto it; false as
// NextCount.
bool NextNumber(int argc, char** argv, int& i, double& value);

// "X,Y,Z": three finite numbers separated by commas, nothing else. False
// with `why` set to the reason.
bool ParseOffset(const char* text, double xyz[3], std::string& why);

// An offset as the words after an option name it.
struct OffsetArgument {
    double xyz[3] = {0, 0, 0};  //!< the numbers, unless `file` is set
    std::string file;           //!< the file holding them, when one is named
    int words = 0;              //!< the words taken: 1 or 3
};

// The words from argv[at] on: "X,Y,Z"; the older "X Y Z" as three words; or
// else a file name (read with ReadOffsetFile). A word with a comma is always
// taken as X,Y,Z. False with `why` when there is no word or X,Y,Z is wrong.
bool ParseOffsetArgument(int argc, char** argv, int at, OffsetArgument& offset, std::string& why);

// The most bytes an offset file may hold: three numbers and room to spare.
constexpr std::size_t MaxOffsetFileBytes = 4096;

// A file holding an offset: three numbers apart by white space (as
// plyconvert --shift-file writes it) or X,Y,Z. Only a regular file of at
// most MaxOffsetFileBytes is read (never a FIFO or a device). False with
// `why`, which names the file.
bool ReadOffsetFile(const std::string& path, double xyz[3], std::string& why);
