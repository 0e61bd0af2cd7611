/*
 * Plans how one or more PLY inputs are split and writes and reads that plan back. PlanSplit
 * decides for each input whether its bytes can be read where they lie or whether a converted copy
 * must be made, and records the byte layout of its vertex records and faces. It then scans every
 * vertex to check that floats are finite and to find the box that sets the shard grid. Last, it
 * scans every face to count triangles and to find the byte where each part of equal face count
 * begins. PlanText turns the plan into JSON and ReadPlan parses it back with bound checks, and
 * InputMatchesPlan rechecks an input's header against that layout before a part reads it.
 */
#include "splitter/split_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "formats/ply/conversion_plan.h"
#include "formats/ply/ply_converter.h"
#include "formats/ply/ply_input.h"
#include "shared/bounded_file.h"
#include "shared/json_input.h"

namespace {

// PlanText writes this tag and ReadPlan rejects any plan whose format differs from it.
const char* const PlanFormat = "plysplit plan 1";

// Returns -1 when stat fails or the path is not a regular file, so a caller cannot mistake a
// folder or device for an empty input.
std::int64_t FileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
}

// The layout of a file whose header reads and plans, and whether the shards
// can take its bytes as they stand: binary little-endian, a vertex and a face
// element alone, every kept vertex value stored as the dialect stores it, and
// faces of one "list uchar int" (or uint) each. Such a file needs no copy:
// the shards copy slices of its vertex records. False when it needs one (or
// its header is bad: the converter then says what is wrong).
bool TakenAsItIs(const std::string& path, const ConvertOptions& convert, SplitInput& in,
                 std::vector<PlyHeaderProperty>& properties)
{
    PlyInput ply;
    PlyHeader header;
    std::string why;
    ConversionPlan plan;
    // The header is read and planned with the same options that ConvertPly would get. Any failure
    // returns false only, so the caller converts instead and the converter's own message explains
    // the fault.
    if (!ply.Open(path.c_str()) || !ReadDialectHeader(ply, header, why) || !PlanConversion(header, convert, plan, why))
        return false;
    // Only two elements in binary little-endian pass, and a negative BytesLeft also sends the
    // input to conversion.
    if (header.format != PlyFormat::BinaryLittleEndian || header.elements.size() != 2 || ply.BytesLeft() < 0) return false;
    in.size = FileSize(path);
    // Data begin where the header ends. For example, a 1000-byte file with 880 bytes left after
    // the header has its vertex records from byte 120.
    std::int64_t at = in.size - ply.BytesLeft();
    for (std::size_t e = 0; e < 2; ++e) {
        const PlyHeaderElement& element = header.elements[e];
        const ElementPlan& ep = plan.elements[e];
        if (element.name == "vertex") {
            in.vertexStart = at;
            in.vertexCount = element.count;
            for (std::size_t k = 0; k < element.properties.size(); ++k) {
                const PlyHeaderProperty& p = element.properties[k];
                const ValueAction action = ep.properties[k].action;
                if (p.isList) return false;
                // A kept value is taken as it stands when it is copied, or when it is converted to
                // float from a float already.
                const bool same = action == ValueAction::Copy || (action == ValueAction::ToFloat && p.type == PlyType::Float);
                // Any kept value that would change forces a copy. A dropped value stays in the
                // record but gets no field.
                if (action != ValueAction::Drop && !same) return false;
                // The record grows by every property, dropped ones too, so field offsets are those
                // of the file. For example, float x, y and z with a dropped uchar give offsets 0,
                // 4 and 8 and a 13-byte record.
                const std::uint32_t size = static_cast<std::uint32_t>(PlyTypeSize(p.type));
                if (p.name.size() == 1 && p.name[0] >= 'x' && p.name[0] <= 'z') in.xyz[p.name[0] - 'x'] = in.record;
                if (same) in.fields.push_back({in.record, size});
                in.record += size;
            }
            // The shards carry the converter's output properties, which line up one for one with
            // the fields pushed above.
            properties = ep.output.properties;
            // The faces begin right after the vertex records, count times record bytes on.
            at += static_cast<std::int64_t>(in.record) * element.count;
        } else if (element.name == "face") {
            // ScanFaces reads exactly this shape: a one-byte count, then four bytes per index.
            if (element.properties.size() != 1 || ep.properties[0].action != ValueAction::FaceList) return false;
            const PlyHeaderProperty& p = element.properties[0];
            if (p.countType != PlyType::UChar || (p.type != PlyType::Int && p.type != PlyType::UInt)) return false;
            in.faceStart = at;
            in.faceCount = element.count;
            at = in.size;  // face records differ in size: the scan finds where they end
        } else {
            return false;
        }
    }
    // Both starts must lie past byte zero, or the input goes to conversion.
    return in.vertexStart > 0 && in.faceStart > 0;
}

// The layout of a copy the converter wrote: its vertex and face elements,
// every vertex byte kept.
bool CopyLayout(const std::string& path, SplitInput& in, std::vector<PlyHeaderProperty>& properties, std::string& why)
{
    PlyInput ply;
    PlyHeader header;
    if (!ply.Open(path.c_str()) || !ReadDialectHeader(ply, header, why))
        return why = "the converted copy cannot be read", false;
    in.size = FileSize(path);
    // The copy's vertex data begin where its header ends, as for an input taken as it is.
    std::int64_t at = in.size - ply.BytesLeft();
    bool sawVertex = false;
    for (const PlyHeaderElement& e : header.elements) {
        if (e.name == "vertex") {
            sawVertex = true;
            in.vertexStart = at;
            in.vertexCount = e.count;
            int found = 0;
            // Unlike TakenAsItIs, every property of the copy becomes a field, since the converter
            // keeps only what the shards carry.
            for (const PlyHeaderProperty& p : e.properties) {
                if (p.isList) return why = "element vertex has a list property " + p.name, false;
                // Each property named x, y or z records its offset and adds to found, and exactly
                // three hits are required below.
                for (int k = 0; k < 3; ++k)
                    if (p.name == std::string(1, static_cast<char>('x' + k))) in.xyz[k] = in.record, ++found;
                const std::uint32_t size = static_cast<std::uint32_t>(PlyTypeSize(p.type));
                in.fields.push_back({in.record, size});
                in.record += size;
            }
            if (found != 3) return why = "element vertex lacks x, y or z", false;
            properties = e.properties;
            at += static_cast<std::int64_t>(in.record) * e.count;
        } else if (e.name == "face") {
            // Only uchar counts with int indices pass here, while TakenAsItIs also takes uint
            // indices.
            const bool faceList = e.properties.size() == 1 && e.properties[0].isList &&
                                  e.properties[0].countType == PlyType::UChar && e.properties[0].type == PlyType::Int;
            if (!faceList) return why = "element face is not one list uchar int", false;
            in.faceStart = at;
            in.faceCount = e.count;
            at = in.size;
        } else {
            return why = "element " + e.name + " (line " + std::to_string(e.line) +
                         "): only vertex and face elements can be split (triangle strips are not)",
                   false;
        }
    }
    if (!sawVertex) return why = "no vertex element", false;
    // The vertex records must fit in the file. For example, 100 records of 15 bytes from byte 200
    // need a file of at least 1700 bytes.
    if (in.vertexStart + static_cast<std::int64_t>(in.record) * in.vertexCount > in.size)
        return why = "the vertex data are cut short", false;
    return true;
}

// One pass over an input's vertices: every kept float is finite (as the
// converter demands), and the box grows by the positions.
bool ScanVertices(const SplitInput& in, const std::vector<PlyHeaderProperty>& properties, double lo[3], double hi[3],
                  std::string& why)
{
    // Properties and fields share the index k, so the offsets of float-typed properties are the
    // ones checked for being finite.
    std::vector<std::uint32_t> floats;  // offsets of the kept floats
    for (std::size_t k = 0; k < properties.size(); ++k)
        if (properties[k].type == PlyType::Float)
            floats.push_back(in.fields[k].offset);
    PlyInput ply;
    if (!ply.Open(in.path.c_str()) || !ply.Seek(in.vertexStart)) return why = "cannot be read", false;
    const std::size_t record = in.record;
    for (std::int64_t v = 0; v < in.vertexCount; ++v) {
        // When a full record cannot be filled, this is reported as data ending early, naming the
        // declared count.
        if (!ply.Fill(record))
            return why = "element vertex: the data end early (the header declares " + std::to_string(in.vertexCount) +
                         " instances)",
                   false;
        const unsigned char* r = ply.Data();
        for (const std::uint32_t at : floats) {
            float f;
            std::memcpy(&f, r + at, 4);
            if (!std::isfinite(f)) {
                // Looks the offset back up among the fields to name the property in the message.
                std::size_t k = 0;
                while (in.fields[k].offset != at) ++k;
                return why = "element vertex, instance " + std::to_string(v) + ", property " + properties[k].name +
                             ": a value that is not finite",
                       false;
            }
        }
        // The positions are read as 4-byte floats at the x, y and z offsets and widen the box in
        // double.
        for (int c = 0; c < 3; ++c) {
            float f;
            std::memcpy(&f, r + in.xyz[c], 4);
            lo[c] = std::min(lo[c], static_cast<double>(f));
            hi[c] = std::max(hi[c], static_cast<double>(f));
        }
        ply.Advance(record);
    }
    return true;
}

// One pass over an input's faces: every index names a vertex, the records
// end where the file does not, and each part that begins among these faces
// (global face numbers `cuts`, from `base`) gets its first byte.
bool ScanFaces(const SplitInput& in, std::int64_t base, const std::vector<std::int64_t>& cuts,
               std::vector<std::int64_t>& starts, SplitPlan& plan, std::string& why)
{
    PlyInput ply;
    if (!ply.Open(in.path.c_str()) || !ply.Seek(in.faceStart)) return why = "cannot be read", false;
    std::int64_t at = in.faceStart;
    std::size_t cut = 0;
    while (cut < cuts.size() && cuts[cut] < base) ++cut;
    for (std::int64_t f = 0; f < in.faceCount; ++f) {
        while (cut < cuts.size() && cuts[cut] == base + f) starts[cut++] = at;
        // First the count byte is made available, then the count plus four bytes per index. For
        // example, a count of 4 needs 17 bytes.
        if (!ply.Fill(1) || !ply.Fill(1 + 4u * ply.Data()[0]))
            return why = "element face, instance " + std::to_string(f) + ": the data end early (the header declares " +
                         std::to_string(in.faceCount) + " instances)",
                   false;
        const unsigned char* r = ply.Data();
        const std::uint32_t n = r[0];
        for (std::uint32_t k = 0; k < n; ++k) {
            std::uint32_t index;
            std::memcpy(&index, r + 1 + 4 * k, 4);
            // Indices are compared as unsigned, so a negative int index comes out huge and fails
            // too.
            if (index >= static_cast<std::uint64_t>(in.vertexCount))
                return why = IndexOutsideMessage("face", f, static_cast<std::int32_t>(index), in.vertexCount), false;
        }
        // A face of n indices of at least three fans into n-2 triangles, so a pentagon gives 3.
        if (n < 3)
            ++plan.shortFaces;
        else
            plan.inputTriangles += n - 2;
        ply.Advance(1 + 4u * n);
        // at follows the byte offset of the next face record and becomes the start of any cut that
        // lands there.
        at += 1 + 4 * static_cast<std::int64_t>(n);
    }
    while (cut < cuts.size() && cuts[cut] == base + in.faceCount) starts[cut++] = at;
    return true;
}

// Compares only name and type, in order, which is all the shards' vertex layout depends on.
bool SameProperties(const std::vector<PlyHeaderProperty>& a, const std::vector<PlyHeaderProperty>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].name != b[k].name || a[k].type != b[k].type) return false;
    return true;
}

}  // namespace

bool PlanSplit(const std::vector<std::string>& inputs, const SplitOptions& options, std::int32_t parts,
               const std::string& copies, SplitPlan& plan, std::string& why)
{
    // Starts from an empty plan, so nothing from an earlier call is carried over.
    plan = SplitPlan{};
    // MaxSplitParts bounds the count of parts, and ReadPlan holds a plan to the same bound.
    if (parts < 1 || parts > MaxSplitParts) return why = "the part count must be 1..4096", false;
    ConvertOptions convert;
    // The same options feed TakenAsItIs and ConvertPly, so both judge an input alike.
    convert.strip = true;
    convert.colour = options.colour;
    convert.confidence = options.confidence;
    convert.shift = options.shift;
    std::copy(options.offset, options.offset + 3, convert.offset);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SplitInput in;
        in.name = inputs[i];
        in.path = inputs[i];
        std::vector<PlyHeaderProperty> properties;
        // A shifted input is always copied: its shards hold other values than it does.
        if (options.shift || !TakenAsItIs(in.path, convert, in, properties)) {
            in = SplitInput{};
            in.name = inputs[i];
            // Copies are named in0.ply, in1.ply and so on in the copies folder. PlanText keeps
            // only this file name, and ReadInput joins it to the plan's folder again.
            in.path = copies + "/in" + std::to_string(i) + ".ply";
            in.copy = true;
            ConvertReport converted;
            if (!ConvertPly(inputs[i], in.path, convert, converted, why)) return why = in.name + ": " + why, false;
            if (!CopyLayout(in.path, in, properties, why)) return why = in.name + ": " + why, false;
        }
        // Every input must carry the first input's properties, in the same order and types, or the
        // shards could not share one header.
        if (!plan.inputs.empty() && !SameProperties(properties, plan.vertexProperties))
            return why = in.name + ": its vertices carry other properties than those of " + plan.inputs.front().name, false;
        plan.vertexProperties = properties;
        plan.inputs.push_back(std::move(in));
    }

    // The box starts inverted at the infinities so the first vertex sets it.
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const SplitInput& in : plan.inputs)
        if (!ScanVertices(in, plan.vertexProperties, lo, hi, why)) return why = in.name + ": " + why, false;
    if (options.hasBox)
        for (int k = 0; k < 3; ++k) lo[k] = options.min[k] - convert.offset[k], hi[k] = options.max[k] - convert.offset[k];
    else if (lo[0] > hi[0])
        for (int k = 0; k < 3; ++k) lo[k] = hi[k] = 0;
    plan.grid = ChooseGrid(lo, hi, options.shards);

    // Parts of equal face counts; part p begins at face p * total / parts of
    // all inputs' faces in turn.
    std::int64_t total = 0;
    for (const SplitInput& in : plan.inputs) total += in.faceCount;
    std::vector<std::int64_t> cuts(static_cast<std::size_t>(parts) + 1), starts(cuts.size(), -1);
    for (std::int32_t p = 0; p <= parts; ++p)
        cuts[static_cast<std::size_t>(p)] = static_cast<std::int64_t>(static_cast<__int128>(total) * p / parts);
    std::int64_t base = 0;
    plan.parts.assign(static_cast<std::size_t>(parts), {});
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
        const SplitInput& in = plan.inputs[i];
        // Starts are reset for each input, and only cuts that fall within this input's faces get a
        // byte.
        std::fill(starts.begin(), starts.end(), -1);
        if (!ScanFaces(in, base, cuts, starts, plan, why)) return why = in.name + ": " + why, false;
        // Each part's share of this input's faces, from where it (or the input) begins.
        for (std::size_t p = 0; p + 1 < cuts.size(); ++p) {
            // Clips part p to this input. For example, with inputs of 6 and 4 faces and cuts 0, 5,
            // 10, part 0 gets faces 5 to 6 of input 0 from starts[1]. It also gets input 1 from
            // faceStart, since that share does not begin at the cut.
            const std::int64_t first = std::max(cuts[p], base), end = std::min(cuts[p + 1], base + in.faceCount);
            if (first >= end) continue;
            const std::int64_t start = first == cuts[p] ? starts[p] : in.faceStart;
            // A segment records the input, its first face relative to that input, the face count
            // and the byte where its first face begins.
            plan.parts[p].push_back({static_cast<std::int32_t>(i), first - base, end - first, start});
        }
        base += in.faceCount;
    }
    return true;
}

std::string PlanText(const SplitPlan& plan)
{
    nlohmann::json j;
    j["format"] = PlanFormat;
    const ShardGrid& g = plan.grid;
    j["grid"] = {{"min", {g.min[0], g.min[1], g.min[2]}},
                 {"max", {g.max[0], g.max[1], g.max[2]}},
                 {"cells", {g.cells[0], g.cells[1], g.cells[2]}}};
    j["inputTriangles"] = plan.inputTriangles;
    j["shortFaces"] = plan.shortFaces;
    for (const PlyHeaderProperty& p : plan.vertexProperties)
        j["vertexProperties"].push_back({p.name, ClassicTypeName(p.type)});
    for (const SplitInput& in : plan.inputs) {
        nlohmann::json fields = nlohmann::json::array();
        // Each field is written as an [offset, size] pair, the shape ReadInput checks.
        for (const SplitField& f : in.fields) fields.push_back({f.offset, f.size});
        j["inputs"].push_back({{"name", in.name},
                               // A part job may run in another folder than the plan.
                               {"path", in.copy ? std::filesystem::path(in.path).filename().string()
                                                : std::filesystem::absolute(in.path).string()},
                               {"copy", in.copy},
                               {"size", in.size},
                               {"vertexStart", in.vertexStart},
                               {"vertexCount", in.vertexCount},
                               {"record", in.record},
                               {"xyz", {in.xyz[0], in.xyz[1], in.xyz[2]}},
                               {"fields", fields},
                               {"faceStart", in.faceStart},
                               {"faceCount", in.faceCount}});
    }
    for (const auto& part : plan.parts) {
        nlohmann::json segments = nlohmann::json::array();
        // A segment is written as [input, firstFace, faces, start], the order ReadPlan reads.
        for (const SplitSegment& s : part) segments.push_back({s.input, s.firstFace, s.faces, s.start});
        j["parts"].push_back(segments);
    }
    // dump(1) indents by one space and keeps the plan readable; the newline ends the text.
    return j.dump(1) + "\n";
}

namespace {

// Bounds byte offsets and counts read from a plan, well inside int64, so sums of two of them
// cannot overflow.
constexpr std::uint64_t MaxOffset = std::uint64_t{1} << 62;

// Reads a member under key with max as its bound and narrows it to int64, which every bound used
// here fits.
bool Index(const nlohmann::json& j, const char* key, std::uint64_t max, std::int64_t& out)
{
    std::uint64_t v = 0;
    if (!JsonIndexAt(j, key, max, v)) return false;
    out = static_cast<std::int64_t>(v);
    return true;
}

// Reads a bare JSON value with max as its bound, for offsets and sizes within a record.
bool Index(const nlohmann::json& j, std::uint64_t max, std::uint32_t& out)
{
    std::uint64_t v = 0;
    if (!JsonIndex(j, max, v)) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// The layout agrees with itself and with the shards' vertex properties:
// each kept field as wide as its property's type, fields in record order
// without overlap, x, y and z read from their float fields, and the faces
// right after the vertices, inside the file.
bool LayoutAgrees(const SplitInput& in, const std::vector<PlyHeaderProperty>& properties)
{
    // Fields and properties must be parallel, one field per shard property.
    if (in.fields.size() != properties.size()) return false;
    std::uint32_t end = 0;
    for (std::size_t k = 0; k < properties.size(); ++k) {
        const SplitField& f = in.fields[k];
        // A field must be as wide as its type and start at or after the end of the one before. For
        // example, a field at 0 of size 4 lets the next start no earlier than 4.
        if (f.size != static_cast<std::uint32_t>(PlyTypeSize(properties[k].type)) || f.offset < end) return false;
        end = f.offset + f.size;
        const std::string& name = properties[k].name;
        // A property named x, y or z must be a float whose offset is the one recorded in xyz,
        // since ScanVertices and the shards read positions there.
        if (name.size() == 1 && name[0] >= 'x' && name[0] <= 'z' &&
            (properties[k].type != PlyType::Float || in.xyz[name[0] - 'x'] != f.offset))
            return false;
    }
    // All three of x, y and z must be among the properties.
    for (int c = 0; c < 3; ++c) {
        bool found = false;
        for (std::size_t k = 0; k < properties.size(); ++k)
            found = found || properties[k].name == std::string(1, static_cast<char>('x' + c));
        if (!found) return false;
    }
    // Each factor is below 2^32: the product cannot overflow.
    return in.faceStart == in.vertexStart + static_cast<std::int64_t>(in.record) * in.vertexCount && in.faceStart <= in.size;
}

bool ReadInput(const nlohmann::json& j, const std::string& folder, SplitInput& in)
{
    const nlohmann::json *name = JsonMember(j, "name"), *path = JsonMember(j, "path"), *copy = JsonMember(j, "copy"),
                         *xyz = JsonMember(j, "xyz"), *fields = JsonMember(j, "fields");
    std::int64_t record = 0;
    // A record is at most 4096 bytes and counts stay within int32, while the other offsets are
    // held to MaxOffset.
    if (!name || !name->is_string() || !path || !path->is_string() || !copy || !copy->is_boolean() || !xyz ||
        !xyz->is_array() || xyz->size() != 3 || !fields || !fields->is_array() || !Index(j, "size", MaxOffset, in.size) ||
        !Index(j, "vertexStart", MaxOffset, in.vertexStart) || !Index(j, "vertexCount", INT32_MAX, in.vertexCount) ||
        !Index(j, "record", 4096, record) || !Index(j, "faceStart", MaxOffset, in.faceStart) ||
        !Index(j, "faceCount", INT32_MAX, in.faceCount))
        return false;
    in.name = name->get<std::string>();
    in.copy = copy->get<bool>();
    // A copy is looked for by file name in the plan's folder, so the plan and its copies can move
    // together, while an original keeps its recorded path.
    in.path = in.copy ? folder + "/" + std::filesystem::path(path->get<std::string>()).filename().string()
                      : path->get<std::string>();
    in.record = static_cast<std::uint32_t>(record);
    for (int k = 0; k < 3; ++k)
        if (!Index((*xyz)[static_cast<std::size_t>(k)], in.record < 4 ? 0 : in.record - 4, in.xyz[k])) return false;
    for (const nlohmann::json& f : *fields) {
        SplitField field;
        // A field must end within the record. For example, in a 12-byte record, offset 8 with size
        // 4 passes, but size 8 does not.
        if (!f.is_array() || f.size() != 2 || !Index(f[0], in.record, field.offset) || !Index(f[1], in.record, field.size) ||
            field.offset + field.size > in.record)
            return false;
        in.fields.push_back(field);
    }
    return true;
}

}  // namespace

bool ReadPlan(const std::string& path, SplitPlan& plan, std::string& why)
{
    plan = SplitPlan{};
    // A plan of 4096 parts over many inputs is a few MiB.
    std::vector<std::uint8_t> text;
    nlohmann::json j;
    // Text over 64 MiB is refused before it is parsed.
    if (!ReadRegularFile(path, std::size_t{64} << 20, text, why) ||
        !ParseJsonInput(reinterpret_cast<const char*>(text.data()), text.size(), j, why) || !j.is_object())
        return why = path + ": cannot be read as a split plan", false;
    const std::string bad = path + ": not a split plan of this plysplit";
    const nlohmann::json *format = JsonMember(j, "format"), *grid = JsonMember(j, "grid"),
                         *properties = JsonMember(j, "vertexProperties"), *inputs = JsonMember(j, "inputs"),
                         *parts = JsonMember(j, "parts");
    // The plan needs its format tag, at least one input and between 1 and MaxSplitParts parts.
    if (!format || *format != PlanFormat || !grid || !properties || !properties->is_array() || !inputs ||
        !inputs->is_array() || inputs->empty() || !parts || !parts->is_array() || parts->empty() ||
        parts->size() > static_cast<std::size_t>(MaxSplitParts) || !Index(j, "inputTriangles", MaxOffset, plan.inputTriangles) ||
        !Index(j, "shortFaces", MaxOffset, plan.shortFaces))
        return why = bad, false;
    const nlohmann::json *lo = JsonMember(*grid, "min"), *hi = JsonMember(*grid, "max"), *cells = JsonMember(*grid, "cells");
    if (!lo || !hi || !cells || !JsonFiniteArray(*lo, 3, plan.grid.min) || !JsonFiniteArray(*hi, 3, plan.grid.max) ||
        !cells->is_array() || cells->size() != 3)
        return why = bad, false;
    // Each cell count is 1 to 4096 and their product is at most 4096. For example, 16×16×16 passes
    // but 16×16×17 fails.
    std::int64_t shards = 1;
    for (int k = 0; k < 3; ++k) {
        std::uint32_t n = 0;
        if (!Index((*cells)[static_cast<std::size_t>(k)], 4096, n) || n == 0) return why = bad, false;
        plan.grid.cells[k] = static_cast<std::int32_t>(n);
        shards *= n;
    }
    if (shards > 4096) return why = bad, false;
    for (const nlohmann::json& p : *properties) {
        if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string()) return why = bad, false;
        const PlyType type = PlyTypeFromName(p[1].get<std::string>());
        if (type == PlyType::None) return why = bad, false;
        // Properties are rebuilt as scalars with no count type, the only kind a shard vertex has.
        plan.vertexProperties.push_back({p[0].get<std::string>(), type, false, PlyType::None});
    }
    // An empty parent means the plan lies in the working folder, hence "." below.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    for (const nlohmann::json& i : *inputs) {
        SplitInput in;
        if (!ReadInput(i, folder.empty() ? "." : folder, in) || !LayoutAgrees(in, plan.vertexProperties))
            return why = bad, false;
        plan.inputs.push_back(std::move(in));
    }
    for (const nlohmann::json& part : *parts) {
        if (!part.is_array()) return why = bad, false;
        plan.parts.emplace_back();
        for (const nlohmann::json& s : part) {
            SplitSegment segment;
            std::uint32_t input = 0;
            // Inputs were checked non-empty above, so size()-1 cannot wrap.
            if (!s.is_array() || s.size() != 4 || !Index(s[0], plan.inputs.size() - 1, input)) return why = bad, false;
            segment.input = static_cast<std::int32_t>(input);
            const SplitInput& in = plan.inputs[input];
            std::uint64_t first = 0, faces = 0, start = 0;
            // The segment must lie within its input: first up to faceCount and faces up to what
            // remains. For example, with 100 faces and first at 90, faces is at most 10, and start
            // lies between faceStart and the file size.
            if (!JsonIndex(s[1], static_cast<std::uint64_t>(in.faceCount), first) ||
                !JsonIndex(s[2], static_cast<std::uint64_t>(in.faceCount) - first, faces) ||
                !JsonIndex(s[3], static_cast<std::uint64_t>(in.size), start) || start < static_cast<std::uint64_t>(in.faceStart))
                return why = bad, false;
            segment.firstFace = static_cast<std::int64_t>(first);
            segment.faces = static_cast<std::int64_t>(faces);
            segment.start = static_cast<std::int64_t>(start);
            plan.parts.back().push_back(segment);
        }
    }
    return true;
}

bool InputMatchesPlan(const SplitInput& in, const std::vector<PlyHeaderProperty>& properties, std::string& why)
{
    PlyInput ply;
    PlyHeader header;
    std::string reason;
    // The header is read again at run time, so an input changed since planning is refused before
    // any data are read.
    if (!ply.Open(in.path.c_str()) || !ReadDialectHeader(ply, header, reason) || ply.BytesLeft() < 0)
        return why = "its header cannot be read as it was when the split was planned", false;
    const auto differs = [&why](const std::string& what) { return why = "its header does not match the plan: " + what, false; };
    if (header.format != PlyFormat::BinaryLittleEndian || header.elements.size() != 2 || header.elements[0].name != "vertex" ||
        header.elements[1].name != "face")
        return differs("not binary little-endian vertices, then faces");
    const PlyHeaderElement& vertex = header.elements[0];
    const PlyHeaderElement& face = header.elements[1];
    // The vertex data must still begin where the header ended when the split was planned.
    const std::int64_t start = in.size - ply.BytesLeft();
    if (start != in.vertexStart)
        return differs("the vertices begin at byte " + std::to_string(start) + ", not " + std::to_string(in.vertexStart));
    if (vertex.count != in.vertexCount)
        return differs(std::to_string(vertex.count) + " vertices, not " + std::to_string(in.vertexCount));
    if (face.count != in.faceCount) return differs(std::to_string(face.count) + " faces, not " + std::to_string(in.faceCount));
    // Offsets are rebuilt from the current header, so the plan's fields can be matched against
    // them.
    std::vector<std::uint32_t> at;  // each property's offset in the record
    std::uint32_t record = 0;
    for (const PlyHeaderProperty& p : vertex.properties) {
        if (p.isList) return differs("the vertex property " + p.name + " is a list");
        at.push_back(record);
        record += static_cast<std::uint32_t>(PlyTypeSize(p.type));
    }
    if (record != in.record)
        return differs("a vertex record of " + std::to_string(record) + " bytes, not " + std::to_string(in.record));
    // Each field's offset must be where a property of the plan's type begins. For example, if the
    // plan keeps a float at byte 8, the file must have a float starting at byte 8.
    for (std::size_t k = 0; k < in.fields.size(); ++k) {
        std::size_t j = 0;
        while (j < at.size() && at[j] != in.fields[k].offset) ++j;
        if (j == at.size() || vertex.properties[j].type != properties[k].type)
            return differs("no " + std::string(ClassicTypeName(properties[k].type)) + " " + properties[k].name + " at byte " +
                           std::to_string(in.fields[k].offset) + " of a vertex");
    }
    // The x, y and z properties must be floats at the recorded offsets.
    for (int c = 0; c < 3; ++c) {
        const std::string name(1, static_cast<char>('x' + c));
        const std::int32_t j = vertex.FindProperty(name);
        if (j < 0 || at[static_cast<std::size_t>(j)] != in.xyz[c] || vertex.properties[static_cast<std::size_t>(j)].type != PlyType::Float)
            return differs("no float " + name + " at byte " + std::to_string(in.xyz[c]) + " of a vertex");
    }
    // Both int and uint indices pass, covering inputs taken as they are and the converter's int
    // copies.
    const bool faceList = face.properties.size() == 1 && face.properties[0].isList && face.properties[0].countType == PlyType::UChar &&
                          (face.properties[0].type == PlyType::Int || face.properties[0].type == PlyType::UInt);
    if (!faceList) return differs("the faces are not one list uchar int each");
    return true;
}
