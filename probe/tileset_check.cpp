/*
 * Validates a tileset JSON file and the content it references. CheckTileset checks the top-level
 * fields and hands the root to TilesetChecker::Tile, which recurses through children carrying the
 * accumulated transform and the parent's geometric error. Each tile's box is brought into the
 * root's frame so it can be tested against its parent's box and the corners of its content.
 * Content ending in .json is walked in place as a nested tileset, with the base directory switched
 * for its relative paths; other content is read as binary glTF, using only its POSITION bounds.
 * Every problem is reported with -1 for node and triangle.
 */
#include "probe/tileset_check.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;
using Vec = std::array<double, 3>;
using Matrix = std::array<double, 16>;  // column-major, as tilesets store it

struct Box {
    // centre and three half-axes, each a vector from the centre to a face, in the order the 12
    // numbers of a box bounding volume give them.
    Vec centre;
    Vec axes[3];
};

Vec Apply(const Matrix& m, const Vec& p)
{
    // Column-major: row r, column c is m[4c + r], so m[12..14] is the translation. Example:
    // identity with m[12] = 5 maps (1, 2, 3) to (6, 2, 3).
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

double Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The eight corners of a box.
std::vector<Vec> Corners(const Box& b)
{
    std::vector<Vec> out;
    for (int k = 0; k < 8; ++k) {
        Vec p = b.centre;
        for (int a = 0; a < 3; ++a) {
            // Bit a of k picks the sign of axis a: k = 0 is the centre minus all three axes, k = 7
            // the centre plus all three.
            const double s = (k >> a) & 1 ? 1.0 : -1.0;
            for (int c = 0; c < 3; ++c) p[c] += s * b.axes[a][c];
        }
        out.push_back(p);
    }
    return out;
}

// True when p lies in the box (axes taken as orthogonal, as boxes have them),
// up to a rounding margin relative to the box's size and place. A zero axis
// (a flat box) admits no step along it.
bool Inside(const Box& b, const Vec& p)
{
    // size sums the axis lengths and place the absolute centre coordinates. Example: unit axes
    // centred 6e6 from the origin give a margin of about 3e-6 + 6e-6 + 1e-9.
    double size = 0;
    for (const Vec& a : b.axes) size += std::sqrt(Dot(a, a));
    const double place = std::fabs(b.centre[0]) + std::fabs(b.centre[1]) + std::fabs(b.centre[2]);
    // Content is stored as floats around the tile's centre; the frames add up in double.
    const double margin = 1e-6 * size + 1e-12 * place + 1e-9;
    Vec rest = {p[0] - b.centre[0], p[1] - b.centre[1], p[2] - b.centre[2]};
    for (const Vec& a : b.axes) {
        const double length2 = Dot(a, a);
        if (length2 == 0) continue;
        // t is the offset's coefficient along this axis and the faces lie at t = ±1; the point
        // fails when it passes a face by more than margin. Example: axis (2, 0, 0) and offset (3,
        // 0, 0) give t 1.5, and 3 > 2 + margin. The axis component is then removed from rest.
        const double t = Dot(rest, a) / length2;
        const double length = std::sqrt(length2);
        if (std::fabs(t) * length > length + margin) return false;
        for (int c = 0; c < 3; ++c) rest[c] -= t * a[c];
    }
    // What remains lies along no nonzero axis, such as the distance off a flat box's plane; it
    // must be within the margin.
    return std::sqrt(Dot(rest, rest)) <= margin;
}

// Only numbers that convert to a finite double count, for geometricError, transforms and boxes
// alike.
bool Number(const Json& j) { return j.is_number() && std::isfinite(j.get<double>()); }

class TilesetChecker {
public:
    TilesetChecker(const std::string& dir, Findings& findings) : dir_(dir), findings_(findings) {}

    // Checks the tile at `where`; `frame` carries the tile's coordinates to
    // the root's. Fills `box` (in the root's frame) when the tile has one.
    void Tile(const Json& tile, const std::string& where, const Matrix& parentFrame, double parentError, bool& hasBox,
              Box& box)
    {
        // Cleared first so any early return keeps the caller from comparing boxes for this tile.
        hasBox = false;
        if (!tile.is_object()) {
            findings_.Add(-1, -1, "%s is not an object", where.c_str());
            return;
        }
        // Without a transform the parent's frame is used unchanged; with one, local applies before
        // parentFrame. A refused transform ends the tile, skipping its box, content and children.
        Matrix frame = parentFrame;
        if (tile.contains("transform")) {
            Matrix local;
            if (!Transform(tile["transform"], where, local)) return;
            frame = Multiply(parentFrame, local);
        }
        // error stays 0 when geometricError is absent, and is the bound passed on to content and
        // children.
        double error = 0;
        if (!tile.contains("geometricError") || !Number(tile["geometricError"]) || (error = tile["geometricError"].get<double>()) < 0) {
            findings_.Add(-1, -1, "%s has no geometricError of 0 or more", where.c_str());
        } else if (error > parentError) {
            findings_.Add(-1, -1, "%s has geometricError %g, more than its parent's %g", where.c_str(), error, parentError);
        }
        if (tile.contains("refine") && tile["refine"] != "ADD" && tile["refine"] != "REPLACE")
            findings_.Add(-1, -1, "%s has refine %s, neither ADD nor REPLACE", where.c_str(), tile["refine"].dump().c_str());
        // The box comes before content so content corners can be tested against it; without a box
        // the content is still read.
        hasBox = Volume(tile, where, frame, box);
        if (tile.contains("content")) Content(tile["content"], where, frame, error, hasBox, box);
        if (!tile.contains("children")) return;
        const Json& children = tile["children"];
        if (!children.is_array()) {
            findings_.Add(-1, -1, "%s has children that are not a list", where.c_str());
            return;
        }
        // An error of 0 leaves nothing to refine, so listed children contradict it.
        if (!children.empty() && error == 0)
            findings_.Add(-1, -1, "%s has geometricError 0 but children that refine it", where.c_str());
        for (std::size_t k = 0; k < children.size(); ++k) {
            const std::string at = where + ".children[" + std::to_string(k) + "]";
            bool childHasBox = false;
            Box child;
            Tile(children[k], at, frame, error, childHasBox, child);
            // Compared only when both boxes exist; the first corner outside reports the child
            // once.
            if (!hasBox || !childHasBox) continue;
            for (const Vec& corner : Corners(child))
                if (!Inside(box, corner)) {
                    findings_.Add(-1, -1, "%s: its box reaches outside its parent's box", at.c_str());
                    break;
                }
        }
    }

private:
    // Returns a × b: m[4c + r] combines row r of a with column c of b, so b applies to a point
    // first.
    static Matrix Multiply(const Matrix& a, const Matrix& b)
    {
        Matrix m{};
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k) m[4 * c + r] += a[4 * k + r] * b[4 * c + k];
        return m;
    }

    bool Transform(const Json& t, const std::string& where, Matrix& m)
    {
        if (!t.is_array() || t.size() != 16) {
            findings_.Add(-1, -1, "%s has a transform that is not 16 numbers", where.c_str());
            return false;
        }
        for (int k = 0; k < 16; ++k) {
            if (!Number(t[k])) {
                findings_.Add(-1, -1, "%s has a transform that is not 16 finite numbers", where.c_str());
                return false;
            }
            m[k] = t[k].get<double>();
        }
        // In column-major storage m[3], m[7], m[11], m[15] form the last row.
        if (m[3] != 0 || m[7] != 0 || m[11] != 0 || m[15] != 1) {
            findings_.Add(-1, -1, "%s has a transform that is not affine (its last row is not 0 0 0 1)", where.c_str());
            return false;
        }
        // Determinant of the upper 3×3 part, expanded along its first row; with the last row 0 0 0
        // 1 the matrix inverts exactly when it is nonzero. Only an exact zero is refused.
        const double det = m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) + m[8] * (m[1] * m[6] - m[5] * m[2]);
        if (det == 0) {
            findings_.Add(-1, -1, "%s has a transform that cannot be inverted", where.c_str());
            return false;
        }
        return true;
    }

    // The tile's box in the root's frame.
    bool Volume(const Json& tile, const std::string& where, const Matrix& frame, Box& box)
    {
        // Bounding volumes other than box count as missing here.
        const Json* b = nullptr;
        if (tile.contains("boundingVolume") && tile["boundingVolume"].is_object() && tile["boundingVolume"].contains("box"))
            b = &tile["boundingVolume"]["box"];
        if (!b || !b->is_array() || b->size() != 12) {
            findings_.Add(-1, -1, "%s has no box bounding volume of 12 numbers", where.c_str());
            return false;
        }
        double v[12];
        for (int k = 0; k < 12; ++k) {
            if (!Number((*b)[k])) {
                findings_.Add(-1, -1, "%s has a box with a value that is not a finite number", where.c_str());
                return false;
            }
            v[k] = (*b)[k].get<double>();
        }
        // The centre is a point and takes the translation; the axes are directions, so they go
        // through a copy with the translation cleared.
        box.centre = Apply(frame, {v[0], v[1], v[2]});
        Matrix linear = frame;
        linear[12] = linear[13] = linear[14] = 0;
        for (int a = 0; a < 3; ++a) box.axes[a] = Apply(linear, {v[3 + 3 * a], v[4 + 3 * a], v[5 + 3 * a]});
        return true;
    }

    void Content(const Json& content, const std::string& where, const Matrix& frame, double error, bool hasBox,
                 const Box& box)
    {
        if (!content.is_object() || !content.contains("uri") || !content["uri"].is_string()) {
            findings_.Add(-1, -1, "%s has content without a uri", where.c_str());
            return;
        }
        const std::string uri = content["uri"].get<std::string>();
        // A .json uri names a nested tileset, and the length test needs at least one character
        // before the extension; other uris resolve against dir_.
        if (uri.size() > 5 && uri.compare(uri.size() - 5, 5, ".json") == 0) return External(uri, where, frame, error, hasBox, box);
        std::ifstream f(dir_ + uri, std::ios::binary);
        if (!f) {
            findings_.Add(-1, -1, "%s: content %s cannot be opened", where.c_str(), uri.c_str());
            return;
        }
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<Vec> corners;
        std::string why;
        if (!ReadGlbBounds(bytes, corners, why)) {
            findings_.Add(-1, -1, "%s: content %s is not a valid binary glTF file (%s)", where.c_str(), uri.c_str(), why.c_str());
            return;
        }
        // Without a box, only the file's validity is checked.
        if (!hasBox) return;
        for (const Vec& c : corners) {
            // glTF content is y-up; a tile's frame is z-up.
            if (!Inside(box, Apply(frame, {c[0], -c[2], c[1]}))) {
                findings_.Add(-1, -1, "%s: content %s reaches outside the tile's box", where.c_str(), uri.c_str());
                return;
            }
        }
    }

    // A tile whose content is another tileset: that tileset's root hangs
    // below the tile, in the tile's frame, by the same rules.
    void External(const std::string& uri, const std::string& where, const Matrix& frame, double error, bool hasBox,
                  const Box& box)
    {
        const std::string path = dir_ + uri;
        // depth_ counts nested tilesets currently entered, so a chain of 8 is walked and the ninth
        // is refused, which also ends a tileset that refers to itself.
        if (depth_ >= 8) {
            findings_.Add(-1, -1, "%s: external tileset %s nests more than 8 deep", where.c_str(), uri.c_str());
            return;
        }
        std::ifstream f(path, std::ios::binary);
        // Parsing without exceptions yields a discarded value on bad JSON, tested below.
        const Json j = f ? Json::parse(f, nullptr, false) : Json();
        if (!f || j.is_discarded() || !j.is_object() || !j.contains("root")) {
            findings_.Add(-1, -1, "%s: external tileset %s cannot be read as a tileset", where.c_str(), uri.c_str());
            return;
        }
        const Json* version = j.contains("asset") && j["asset"].is_object() && j["asset"].contains("version") ? &j["asset"]["version"] : nullptr;
        if (!version || (*version != "1.0" && *version != "1.1"))
            findings_.Add(-1, -1, "%s: external tileset %s has no asset.version \"1.0\" or \"1.1\"", where.c_str(), uri.c_str());
        // dir_ becomes the nested file's directory so its uris resolve beside it, and is restored
        // for the referencing tileset's remaining tiles. The nested root takes the referencing
        // tile's frame and error as its parent's.
        const std::string saved = dir_;
        const std::size_t slash = path.rfind('/');
        dir_ = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        ++depth_;
        const std::string at = where + " > " + uri;
        bool rootHasBox = false;
        Box rootBox;
        Tile(j["root"], at, frame, error, rootHasBox, rootBox);
        --depth_;
        dir_ = saved;
        if (hasBox && rootHasBox)
            for (const Vec& corner : Corners(rootBox))
                if (!Inside(box, corner)) {
                    findings_.Add(-1, -1, "%s: its root's box reaches outside the referencing tile's box", at.c_str());
                    break;
                }
    }

    // The corners of the POSITION bounds of every primitive of a GLB.
    static bool ReadGlbBounds(const std::vector<unsigned char>& bytes, std::vector<Vec>& corners, std::string& why)
    {
        // Reads 4 bytes at an offset in host byte order; each offset used is checked against the
        // size before the read.
        auto u32 = [&](std::size_t at) {
            std::uint32_t v;
            std::memcpy(&v, bytes.data() + at, 4);
            return v;
        };
        // The first three header fields and the first chunk's length and type must all match
        // before the JSON is touched; each `why = ..., false` sets the reason and returns false in
        // one expression.
        if (bytes.size() < 20 || u32(0) != 0x46546C67) return why = "no glTF header", false;
        if (u32(4) != 2) return why = "not version 2", false;
        if (u32(8) != bytes.size()) return why = "its length field disagrees with the file", false;
        const std::uint32_t jsonLength = u32(12);
        // Bounding jsonLength by the bytes after the header keeps the parse range inside the
        // buffer.
        if (u32(16) != 0x4E4F534A || jsonLength > bytes.size() - 20) return why = "no JSON chunk", false;
        const Json j = Json::parse(bytes.begin() + 20, bytes.begin() + 20 + jsonLength, nullptr, false);
        if (j.is_discarded() || !j.is_object()) return why = "its JSON chunk does not parse", false;
        if (!j.contains("asset") || !j["asset"].is_object() || j["asset"].value("version", "") != "2.0")
            return why = "asset version is not 2.0", false;
        const std::size_t bin = 20 + jsonLength;
        // Any bytes after the JSON chunk must form a whole second chunk header whose length fits
        // in what remains.
        if (bin < bytes.size()) {
            if (bytes.size() - bin < 8 || u32(bin + 4) != 0x004E4942 || u32(bin) > bytes.size() - bin - 8)
                return why = "its binary chunk is cut short", false;
        }
        // A file without meshes is accepted and yields no corners.
        if (!j.contains("meshes")) return true;
        try {
            // at() throws on a missing key or index and get on a wrong type, all caught below as
            // one reason. Each primitive adds eight corners from its accessor's min and max, bits
            // of k choosing max per axis.
            for (const Json& mesh : j.at("meshes"))
                for (const Json& primitive : mesh.at("primitives")) {
                    const Json& accessor = j.at("accessors").at(primitive.at("attributes").at("POSITION").get<std::size_t>());
                    const Json& lo = accessor.at("min");
                    const Json& hi = accessor.at("max");
                    for (int k = 0; k < 8; ++k)
                        corners.push_back({(k & 1 ? hi : lo).at(0).get<double>(), (k & 2 ? hi : lo).at(1).get<double>(),
                                           (k & 4 ? hi : lo).at(2).get<double>()});
                }
        } catch (const Json::exception&) {
            return why = "a primitive's POSITION has no min and max", false;
        }
        return true;
    }

    // A prefix ending in '/' or empty, put before each content uri.
    std::string dir_;
    Findings& findings_;
    int depth_ = 0;  //!< external tilesets entered
};

}  // namespace

void CheckTileset(const char* path, Findings& findings)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        findings.Add(-1, -1, "it cannot be opened");
        return;
    }
    const Json j = Json::parse(f, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        findings.Add(-1, -1, "it is not a JSON object");
        return;
    }
    const Json* version = j.contains("asset") && j["asset"].is_object() && j["asset"].contains("version") ? &j["asset"]["version"] : nullptr;
    if (!version || (*version != "1.0" && *version != "1.1")) findings.Add(-1, -1, "asset.version is not \"1.0\" or \"1.1\"");
    double error = 0;
    if (!j.contains("geometricError") || !Number(j["geometricError"]) || (error = j["geometricError"].get<double>()) < 0)
        findings.Add(-1, -1, "the tileset has no geometricError of 0 or more");
    if (!j.contains("root")) {
        findings.Add(-1, -1, "there is no root tile");
        return;
    }
    const Json& root = j["root"];
    // Only the root must carry refine; other tiles are checked only when they have one.
    if (!root.is_object() || !root.contains("refine") || (root["refine"] != "ADD" && root["refine"] != "REPLACE"))
        findings.Add(-1, -1, "root has no refine of ADD or REPLACE");
    // Example: "tiles/a/tileset.json" gives "tiles/a/", and a bare "tileset.json" gives "".
    std::string dir = path;
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "" : dir.substr(0, slash + 1);
    TilesetChecker checker(dir, findings);
    // The root starts in the identity frame, bounded by the top-level geometricError.
    const Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool hasBox = false;
    Box box;
    checker.Tile(root, "root", identity, error, hasBox, box);
}
