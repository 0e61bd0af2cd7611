/*
 * Reads names one byte at a time, so a last line without a line feed is still read.
 */
#include "merger/configuration_file.h"

#include <cstdio>

bool ReadConfigurationFile(const char* path, std::vector<std::string>& names)
{
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::string line;
    bool more = true;
    while (more) {
        line.clear();
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        more = c != EOF;
        if (!more && line.empty()) break;
        const bool hadLineFeed = c == '\n';
        if (hadLineFeed && !line.empty() && line.back() == '\r') line.pop_back();
        // The length counts the line feed, as a line read whole would.
        if (line.size() + (hadLineFeed ? 1 : 0) < 3) continue;
        // Worked: "ab\r\n" becomes "ab" and counts 2 + 1 = 3, so it is kept; "ab" ending the file
        // without a line feed counts 2 and is dropped.
        names.push_back(line);
    }
    std::fclose(f);
    return true;
}
