/*
 * Turns the chain programs' texts into a count of dropped triangles. TallyText splits a text into
 * lines. TallyLine recognises four kinds of line, mostly through NumberBetween, and updates one
 * shared DroppedTriangles. DroppedLine then derives the dropped total and the degenerate share
 * from the finished tally.
 */
#include "meshtiles/dropped_triangles.h"

#include <cstdio>

namespace {

// The one number of a line that is `before`, the number and `after`, all of
// it; -1 when the line is not that.
std::int64_t NumberBetween(const std::string& line, const std::string& before, const std::string& after)
{
    // Strictly longer, so that at least one character is left for the number.
    if (line.size() <= before.size() + after.size() || line.compare(0, before.size(), before) != 0 ||
        line.compare(line.size() - after.size(), after.size(), after) != 0)
        return -1;
    const std::string digits = line.substr(before.size(), line.size() - before.size() - after.size());
    // At most 15 digits, so stoll cannot overflow a 64-bit value.
    if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(digits);
}

}  // namespace

void TallyLine(const std::string& line, DroppedTriangles& tally)
{
    if (const std::int64_t n = NumberBetween(line, "Discarded ", " faces with a coordinate that is not finite"); n >= 0) {
        tally.nonFinite += n;
        return;
    }
    // Assigned, not added: each plysplit plan states the inputs' whole total, and inputTexts
    // counts how many plans were read.
    if (const std::int64_t n = NumberBetween(line, "input triangles: ", ""); n >= 0) {
        tally.input = n;
        ++tally.inputTexts;
        return;
    }
    long long valid = 0, duplicates = 0, invalid = 0;
    int end = -1;
    // %*d skips the node index and %n records where matching stopped; comparing that with the
    // line's length rejects a line with anything after "invalid".
    if (std::sscanf(line.c_str(), "Node %*d has %lld valid %lld duplicates and %lld invalid %n", &valid, &duplicates,
                    &invalid, &end) == 3 &&
        end == static_cast<int>(line.size())) {
        tally.repeated += duplicates;
        return;
    }
    // octtiles' first line; its last number is the triangles it tiled.
    const std::size_t arrow = line.find(" -> "), comma = line.rfind(", ");
    if (arrow != std::string::npos && comma != std::string::npos && comma > arrow) {
        // For "a.ply -> out: 12 tiles, 720 input triangles", the text from the last ", " is ", 720
        // input triangles", which gives 720.
        if (const std::int64_t n = NumberBetween(line.substr(comma), ", ", " input triangles"); n >= 0) {
            tally.kept += n;
            ++tally.tilings;
        }
    }
}

void TallyText(const std::string& text, DroppedTriangles& tally)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        // A "\r\n" pair yields an empty line between the two, which matches nothing; a last line
        // without an ending is still tallied.
        std::size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string::npos) end = text.size();
        TallyLine(text.substr(begin, end - begin), tally);
        begin = end + 1;
    }
}

std::string DroppedLine(const DroppedTriangles& tally)
{
    const std::int64_t dropped = tally.input - tally.kept;
    // With the header's figures, 727 input and 722 kept give 5 dropped, and 5 - 1 non-finite - 2
    // repeated leaves 2 degenerate.
    const std::int64_t degenerate = dropped - tally.nonFinite - tally.repeated;
    if (dropped <= 0 || degenerate < 0 || tally.nonFinite < 0 || tally.repeated < 0) return "";
    std::string line = "  " + std::to_string(dropped) + " of the inputs' " + std::to_string(tally.input) +
                       " triangles dropped:";
    const char* sep = " ";
    for (const auto& [count, why] : {std::pair{tally.repeated, "repeated"}, {degenerate, "degenerate"},
                                     {tally.nonFinite, "with a coordinate that is not finite"}}) {
        // Zero counts are left out, and the separator becomes ", " after the first entry.
        if (count == 0) continue;
        line += sep + std::to_string(count) + " " + why;
        sep = ", ";
    }
    return line;
}
