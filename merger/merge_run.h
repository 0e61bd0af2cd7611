// The state of one Quorlan run: the switches set on the command line, the
// boxes, the counters and the output file that every mesh loader shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/box3.h"
#include "shared/raw_triangle_file.h"

struct MergeSwitches {
    bool storeColor = false;       //!< vertices must carry red, green, blue
    bool storeConfidence = false;  //!< vertices must carry a confidence; wins over colour for the records
    bool clipToBox = false;        //!< keep only triangles inside the clip box
    bool tileGridMode = false;     //!< read a tile grid instead of the name list
};

struct MergeRun {
    MergeSwitches switches;
    Box3 clipBox;                      //!< from -x
    Box3 runningBox;                   //!< grows over every vertex read
    std::int64_t vertexCounter = 0;    //!< vertices of every vertex element read
    std::int64_t triangleCounter = 0;  //!< triangles written (while a face mesh is read, also its discarded ones)
    std::int64_t recordsWritten = 0;   //!< records in the output so far
    RawTriangleWriter output;
    std::string outputName;
    bool overflow = false;  //!< a counter passed the 32-bit range the file can hold
    std::int64_t meshesLost = 0;  //!< list mode: names that neither loader could read

    // Bytes of one record in the chosen variant.
    std::size_t RecordSize() const { return (switches.storeColor || switches.storeConfidence) ? 48 : 36; }
};

// The output name for the switches: confidence wins over colour.
inline const char* OutputName(const MergeSwitches& s)
{
    return s.storeConfidence ? "mesh.qraw" : s.storeColor ? "mesh.craw" : "mesh.raw";
}

// Prints a box with a format of six reals: min x, y, z, then max x, y, z.
inline void PrintBox(const char* format, const Box3& b)
{
    std::printf(format, b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z);
}

// The running box intersected with the clip box; the empty box when they do not meet.
Box3 IntersectWithClip(const Box3& running, const Box3& clip);
