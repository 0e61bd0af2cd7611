// A split shared among jobs. One job plans: it reads every input once, front
// to back, for the vertices' box, the places where the faces are cut into
// parts, and every value a shard would refuse; an input that is not already
// in Quorlan's dialect is first brought to it in a copy. Then each part's job
// reads its own range of faces and the vertices they name, and writes its
// own part of every shard. A shard's parts, read in part order, hold its
// triangles in the order a split of one part gives, whatever the count of
// parts, so Quorlan makes the same raw file of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/ply/ply_header.h"
#include "splitter/shard_grid.h"

struct SplitOptions {
    std::int32_t shards = 8;  //!< 1..4096; a file is open per shard at once (mind the open-file limit)
    bool colour = false;      //!< shards carry red, green, blue (uchar)
    bool confidence = false;  //!< shards carry a float confidence
    bool hasBox = false;      //!< the grid covers `min`..`max` instead of the vertices' box
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
    bool shift = false;       //!< subtract `offset` from x, y, z before they become float (every input is copied)
    double offset[3] = {0, 0, 0};
};

// Bytes of an input's vertex record that a shard's vertex record keeps.
struct SplitField {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

struct SplitInput {
    std::string name;            //!< as the user named it, for messages
    std::string path;            //!< the file read: the input itself, or its copy in the dialect
    bool copy = false;           //!< `path` is a copy the plan made
    std::int64_t size = 0;       //!< bytes of `path`: a file changed since the plan is refused
    std::int64_t vertexStart = 0;
    std::int64_t vertexCount = 0;
    std::uint32_t record = 0;    //!< bytes of a vertex record
    std::uint32_t xyz[3] = {0, 0, 0};
    std::vector<SplitField> fields;
    std::int64_t faceStart = 0;  //!< faces are "list uchar int|uint" records, one list each
    std::int64_t faceCount = 0;
};

// Faces firstFace .. firstFace + faces - 1 of one input, the first at byte `start`.
struct SplitSegment {
    std::int32_t input = 0;
    std::int64_t firstFace = 0;
    std::int64_t faces = 0;
    std::int64_t start = 0;
};

struct SplitPlan {
    ShardGrid grid;
    std::vector<PlyHeaderProperty> vertexProperties;  //!< of every shard's vertices
    std::vector<SplitInput> inputs;
    std::vector<std::vector<SplitSegment>> parts;     //!< the faces of each part, in input order
    std::int64_t inputTriangles = 0;                  //!< of every input's faces
    std::int64_t shortFaces = 0;                      //!< faces of fewer than three indices
};

// The most parts a plan has.
constexpr std::int32_t MaxSplitParts = 4096;

// Plans a split of `inputs` into options.shards shards by `parts` jobs, each
// with about the same count of faces. Copies in the dialect are written to
// the folder `copies` (named in0.ply, in1.ply ... by input). False, with
// `why` naming the input and what is wrong, for input the shards cannot take.
bool PlanSplit(const std::vector<std::string>& inputs, const SplitOptions& options, std::int32_t parts,
               const std::string& copies, SplitPlan& plan, std::string& why);

// The plan as text (JSON), the copies named by their file names alone.
std::string PlanText(const SplitPlan& plan);
// Reads a plan written by PlanText; copies are found beside it. False, with
// `why`, for a file that is not such a plan, or one whose layout of an
// input disagrees with itself or with the vertex properties it lists.
bool ReadPlan(const std::string& path, SplitPlan& plan, std::string& why);

// Reads the header of the input again: true when it lays the file out as
// the plan says (where the vertices begin, their count and record, each
// kept field's place and type, x, y and z, the faces). A file changed since
// the plan, even one of the same size, is refused before any byte of it is
// copied; false with `why` naming what differs.
bool InputMatchesPlan(const SplitInput& in, const std::vector<PlyHeaderProperty>& properties, std::string& why);
