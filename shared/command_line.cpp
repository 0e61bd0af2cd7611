#include "shared/command_line.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "shared/bounded_file.h"
#include "shared/number_text.h"

bool AsksForHelp(const char* word) { return !std::strcmp(word, "--help") || !std::strcmp(word, "-h"); }

int PrintUsage(const CommandLine& line)
{
    std::fputs(line.usage, stdout);
    return 0;
}

int UsageError(const CommandLine& line, const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n%s", line.program, what.c_str(), line.usage);
    return 2;
}

bool NextCount(int argc, char** argv, int& i, long lo, long hi, long& value)
{
    return ++i < argc && ParseInt(argv[i], lo, hi, value);
}

bool NextNumber(int argc, char** argv, int& i, double& value) { return ++i < argc && ParseDouble(argv[i], value); }

bool ParseOffset(const char* text, double xyz[3], std::string& why)
{
    const std::string s = text;
    std::size_t from = 0;
    for (int k = 0; k < 3; ++k) {
        const std::size_t comma = s.find(',', from);
        if ((k < 2) != (comma != std::string::npos)) {
            why = s + ": three numbers separated by commas are needed";
            return false;
        }
        const std::string word = s.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!ParseDouble(word.c_str(), xyz[k])) {
            why = s + ": '" + word + "' is not a finite number";
            return false;
        }
        from = comma + 1;
    }
    return true;
}

bool ParseOffsetArgument(int argc, char** argv, int at, OffsetArgument& offset, std::string& why)
{
    offset = OffsetArgument();
    if (at >= argc) {
        why = "no offset follows";
        return false;
    }
    offset.words = 1;
    if (std::strchr(argv[at], ',')) return ParseOffset(argv[at], offset.xyz, why);
    // Three numbers as three words, as octtiles took them first; anything
    // else names a file, so that a file called "5" still works after "5 x".
    if (at + 2 < argc && ParseDouble(argv[at], offset.xyz[0]) && ParseDouble(argv[at + 1], offset.xyz[1]) &&
        ParseDouble(argv[at + 2], offset.xyz[2])) {
        offset.words = 3;
        return true;
    }
    offset.xyz[0] = offset.xyz[1] = offset.xyz[2] = 0;
    offset.file = argv[at];
    if (offset.file.empty()) {
        why = "an empty file name";
        return false;
    }
    return true;
}

bool ReadOffsetFile(const std::string& path, double xyz[3], std::string& why)
{
    std::vector<std::uint8_t> bytes;
    if (!ReadRegularFile(path, MaxOffsetFileBytes, bytes, why)) {
        why = path + " " + why;
        return false;
    }
    std::istringstream f(std::string(bytes.begin(), bytes.end()));
    std::string words[3], extra;
    f >> words[0];
    if (words[0].find(',') != std::string::npos) {
        if (f >> extra) {
            why = path + " holds more than X,Y,Z";
            return false;
        }
        if (!ParseOffset(words[0].c_str(), xyz, why)) {
            why = path + ": " + why;
            return false;
        }
        return true;
    }
    if (!(f >> words[1] >> words[2]) || (f >> extra)) {
        why = path + " does not hold three numbers";
        return false;
    }
    for (int k = 0; k < 3; ++k)
        if (!ParseDouble(words[k].c_str(), xyz[k])) {
            why = path + ": '" + words[k] + "' is not a finite number";
            return false;
        }
    return true;
}
