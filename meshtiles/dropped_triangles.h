// What the chain drops of the inputs' triangles, tallied from the programs'
// own texts. Triangles, not faces: a polygon of n corners is the n - 2
// triangles of its fan, and Quorlan and Morvane drop triangles one by one.
// Quorlan drops those with a coordinate that is not finite; Morvane, once
// the vertices at one position are one vertex, the degenerate ones (two
// corners on one vertex) and the repeated ones (the corners of a triangle
// it kept). Whatever else is gone is Morvane's degenerate ones: it tells
// them only beside repeated ones.
#pragma once

#include <cstdint>
#include <string>

struct DroppedTriangles {
    std::int64_t input = 0;      //!< the inputs' triangles
    std::int64_t kept = 0;       //!< the tileset's: octtiles' input triangles, summed
    std::int64_t nonFinite = 0;  //!< Quorlan's
    std::int64_t repeated = 0;   //!< Morvane's
    int inputTexts = 0;          //!< plysplit plans read (each sets `input`)
    int tilings = 0;             //!< octtiles summaries read
};

// Adds what one line says: Quorlan's "Discarded N faces with a coordinate
// that is not finite", Morvane's "Node I has V valid D duplicates and X
// invalid", octtiles' "IN -> OUT: T tiles, N input triangles", plysplit's
// "input triangles: N". Any other line changes nothing.
void TallyLine(const std::string& line, DroppedTriangles& tally);

// The same for every line of a text ('\r' ends one too).
void TallyText(const std::string& text, DroppedTriangles& tally);

// The summary's line, "  5 of the inputs' 727 triangles dropped: 2
// repeated, 2 degenerate, 1 with a coordinate that is not finite"; "" when
// none was dropped or the figures do not add up.
std::string DroppedLine(const DroppedTriangles& tally);
