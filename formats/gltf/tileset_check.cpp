#include "formats/gltf/tileset_check.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "formats/gltf/glb_format.h"
#include "formats/gltf/lattice_check.h"
#include "formats/gltf/tileset_json.h"
#include "shared/bounded_file.h"
#include "shared/json_input.h"

namespace {

using Json = nlohmann::json;
using Vec = TileVector;
using Matrix = TileMatrix;

struct Box {
    Vec centre;
    Vec axes[3];
};

Vec Apply(const Matrix& m, const Vec& p) { return ApplyMatrix(m, p, 1); }

double Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The eight corners of a box.
std::vector<Vec> Corners(const Box& b)
{
    std::vector<Vec> out;
    for (int k = 0; k < 8; ++k) {
        Vec p = b.centre;
        for (int a = 0; a < 3; ++a) {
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
    double size = 0;
    for (const Vec& a : b.axes) size += std::sqrt(Dot(a, a));
    const double place = std::fabs(b.centre[0]) + std::fabs(b.centre[1]) + std::fabs(b.centre[2]);
    // Content is stored as floats around the tile's centre; the frames add up in double.
    const double margin = 1e-6 * size + 1e-12 * place + 1e-9;
    Vec rest = {p[0] - b.centre[0], p[1] - b.centre[1], p[2] - b.centre[2]};
    for (const Vec& a : b.axes) {
        const double length2 = Dot(a, a);
        if (length2 == 0) continue;
        const double t = Dot(rest, a) / length2;
        const double length = std::sqrt(length2);
        if (std::fabs(t) * length > length + margin) return false;
        for (int c = 0; c < 3; ++c) rest[c] -= t * a[c];
    }
    return std::sqrt(Dot(rest, rest)) <= margin;
}

bool Number(const Json& j) { return j.is_number() && std::isfinite(j.get<double>()); }

// External tilesets may nest this deep below the top one.
constexpr int MaxExternalDepth = 8;

const Json* VersionOf(const Json& tileset)
{
    const Json* asset = JsonMember(tileset, "asset");
    return asset ? JsonMember(*asset, "version") : nullptr;
}

// A tileset.json read whole and bounded, as an object.
bool ReadTileset(const std::string& folder, const std::string& path, Json& j, std::string& why)
{
    const TilesetRead read = ReadTilesetJson(folder, path, j, why);
    if (read == TilesetRead::Unparsable) why = "cannot be read: " + why;
    return read == TilesetRead::Ok;
}

// A path below the tileset's folder: no scheme (http:, data:), not absolute.
bool RelativeUri(const std::string& uri)
{
    if (uri.empty() || uri[0] == '/') return uri.empty();
    const std::size_t colon = uri.find(':'), slash = uri.find('/');
    return colon == std::string::npos || (slash != std::string::npos && slash < colon);
}

class TilesetChecker {
public:
    TilesetChecker(const std::string& dir, const std::string& folder, Findings& findings, const TileContentVisitor& visit,
                   bool borders)
        : dir_(dir), folder_(folder), findings_(findings), visit_(visit), lattice_(borders)
    {
    }

    // The top tileset, which no external tileset may refer back to.
    void Top(const std::string& real)
    {
        visited_.insert(real);
        onPath_.insert(real);
    }

    // Checks the tile at `where`; `frame` carries the tile's coordinates to
    // the root's. Fills `box` (in the root's frame) when the tile has one.
    // `lattice` is where the tile's parent lies in its tileset (depth -1 for
    // a tileset's root).
    void Tile(const Json& tile, const std::string& where, const Matrix& parentFrame, double parentError, bool& hasBox,
              Box& box, LatticeFrame lattice)
    {
        ++lattice.depth;
        hasBox = false;
        if (!tile.is_object()) {
            findings_.Add(-1, -1, "%s is not an object", where.c_str());
            return;
        }
        Matrix frame = parentFrame;
        if (tile.contains("transform")) {
            Matrix local;
            if (!Transform(tile["transform"], where, local)) return;
            frame = MultiplyMatrix(parentFrame, local);
            // Below a tileset's root, a lattice carries over translations.
            const bool translation = local[0] == 1 && local[5] == 1 && local[10] == 1 && local[1] == 0 && local[2] == 0 &&
                                     local[4] == 0 && local[6] == 0 && local[8] == 0 && local[9] == 0;
            if (lattice.depth > 0 && translation)
                for (int k = 0; k < 3; ++k) lattice.offset[k] += local[12 + k];
            else if (lattice.depth > 0)
                lattice.known = false;
        }
        double error = 0;
        if (!tile.contains("geometricError") || !Number(tile["geometricError"]) || (error = tile["geometricError"].get<double>()) < 0) {
            findings_.Add(-1, -1, "%s has no geometricError of 0 or more", where.c_str());
        } else if (error > parentError) {
            findings_.Add(-1, -1, "%s has geometricError %g, more than its parent's %g", where.c_str(), error, parentError);
        }
        if (tile.contains("refine") && tile["refine"] != "ADD" && tile["refine"] != "REPLACE")
            findings_.Add(-1, -1, "%s has refine %s, neither ADD nor REPLACE", where.c_str(), tile["refine"].dump().c_str());
        hasBox = Volume(tile, where, frame, box);
        const bool childless = !tile.contains("children") || (tile["children"].is_array() && tile["children"].empty());
        if (tile.contains("content")) Content(tile, where, frame, error, hasBox, box, childless, lattice);
        if (!tile.contains("children")) return;
        const Json& children = tile["children"];
        if (!children.is_array()) {
            findings_.Add(-1, -1, "%s has children that are not a list", where.c_str());
            return;
        }
        if (!children.empty() && error == 0)
            findings_.Add(-1, -1, "%s has geometricError 0 but children that refine it", where.c_str());
        for (std::size_t k = 0; k < children.size(); ++k) {
            const std::string at = where + ".children[" + std::to_string(k) + "]";
            bool childHasBox = false;
            Box child;
            Tile(children[k], at, frame, error, childHasBox, child, lattice);
            if (!hasBox || !childHasBox) continue;
            for (const Vec& corner : Corners(child))
                if (!Inside(box, corner)) {
                    findings_.Add(-1, -1, "%s: its box reaches outside its parent's box", at.c_str());
                    break;
                }
        }
    }

private:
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
        if (m[3] != 0 || m[7] != 0 || m[11] != 0 || m[15] != 1) {
            findings_.Add(-1, -1, "%s has a transform that is not affine (its last row is not 0 0 0 1)", where.c_str());
            return false;
        }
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
        box.centre = Apply(frame, {v[0], v[1], v[2]});
        Matrix linear = frame;
        linear[12] = linear[13] = linear[14] = 0;
        for (int a = 0; a < 3; ++a) box.axes[a] = Apply(linear, {v[3 + 3 * a], v[4 + 3 * a], v[5 + 3 * a]});
        return true;
    }

    void Content(const Json& tile, const std::string& where, const Matrix& frame, double error, bool hasBox,
                 const Box& box, bool childless, const LatticeFrame& lattice)
    {
        const Json& content = tile["content"];
        if (!content.is_object() || !content.contains("uri") || !content["uri"].is_string()) {
            findings_.Add(-1, -1, "%s has content without a uri", where.c_str());
            return;
        }
        const std::string uri = content["uri"].get<std::string>();
        std::string file;
        if (!RelativeUri(uri) || !UriPath(uri, file)) {
            findings_.Add(-1, -1, "%s: content %s is not a relative path", where.c_str(), uri.c_str());
            return;
        }
        if (file.size() > 5 && file.compare(file.size() - 5, 5, ".json") == 0)
            return External(uri, file, where, frame, error, hasBox, box);
        std::vector<std::uint8_t> bytes;
        std::string why;
        if (!ReadFileWithin(folder_, dir_ + file, MaxGlbBytes, bytes, why)) {
            findings_.Add(-1, -1, "%s: content %s %s", where.c_str(), uri.c_str(), why.c_str());
            return;
        }
        GlbFile glb;
        std::vector<GlbPositionBounds> bounds;
        if (!ParseGlb(bytes.data(), bytes.size(), glb, why) || !CheckGlbMeshes(glb, bounds, why)) {
            findings_.Add(-1, -1, "%s: content %s is not a valid binary glTF file (%s)", where.c_str(), uri.c_str(), why.c_str());
            return;
        }
        if (visit_) visit_(bytes, frame, childless);
        // A stand-in that gave up its border says so; its seams are not held to meet.
        const Json* extras = JsonMember(tile, "extras");
        const Json* open = extras && extras->is_object() ? JsonMember(*extras, "openSeams") : nullptr;
        lattice_.Content(glb, lattice, childless, error, where + ": content " + uri, findings_, open && *open == true);
        std::vector<Vec> corners;
        for (const GlbPositionBounds& b : bounds)
            for (int k = 0; k < 8; ++k)
                corners.push_back({k & 1 ? b.max[0] : b.min[0], k & 2 ? b.max[1] : b.min[1], k & 4 ? b.max[2] : b.min[2]});
        if (!hasBox) return;
        for (const Vec& c : corners) {
            if (!Inside(box, Apply(frame, GltfToModel(c[0], c[1], c[2])))) {
                findings_.Add(-1, -1, "%s: content %s reaches outside the tile's box", where.c_str(), uri.c_str());
                return;
            }
        }
    }

    // A tile whose content is another tileset: that tileset's root hangs
    // below the tile, in the tile's frame, by the same rules.
    void External(const std::string& uri, const std::string& file, const std::string& where, const Matrix& frame, double error,
                  bool hasBox, const Box& box)
    {
        const std::string path = dir_ + file;
        if (depth_ >= MaxExternalDepth) {
            findings_.Add(-1, -1, "%s: external tileset %s nests more than %d deep", where.c_str(), uri.c_str(), MaxExternalDepth);
            return;
        }
        Json j;
        std::string why;
        if (!ReadTileset(folder_, path, j, why)) {
            findings_.Add(-1, -1, "%s: external tileset %s %s", where.c_str(), uri.c_str(), why.c_str());
            return;
        }
        // Each tileset is checked once: a second reference adds nothing, and
        // one on the path to itself would never end.
        const std::string real = RealPath(path);
        if (onPath_.count(real)) {
            findings_.Add(-1, -1, "%s: external tileset %s refers back to itself (a cycle)", where.c_str(), uri.c_str());
            return;
        }
        if (!visited_.insert(real).second) return;
        const Json* version = VersionOf(j);
        if (!version || (*version != "1.0" && *version != "1.1"))
            findings_.Add(-1, -1, "%s: external tileset %s has no asset.version \"1.0\" or \"1.1\"", where.c_str(), uri.c_str());
        const std::string saved = dir_;
        const std::size_t slash = path.rfind('/');
        dir_ = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        ++depth_;
        onPath_.insert(real);
        const std::string at = where + " > " + uri;
        bool rootHasBox = false;
        Box rootBox;
        const int tileset = ++tilesets_;
        Tile(j["root"], at, frame, error, rootHasBox, rootBox, LatticeFrame{tileset, -1, true, {0, 0, 0}});
        lattice_.Finish(findings_, tileset);
        onPath_.erase(real);
        --depth_;
        dir_ = saved;
        if (hasBox && rootHasBox)
            for (const Vec& corner : Corners(rootBox))
                if (!Inside(box, corner)) {
                    findings_.Add(-1, -1, "%s: its root's box reaches outside the referencing tile's box", at.c_str());
                    break;
                }
    }

    std::string dir_;     //!< folder of the tileset being read, as named
    std::string folder_;  //!< real path of the top tileset's folder: nothing outside it is read
    Findings& findings_;
    const TileContentVisitor& visit_;
    int depth_ = 0;  //!< external tilesets entered
    int tilesets_ = 0;  //!< tileset.json files met
    LatticeCheck lattice_;

public:
    void Finish() { lattice_.Finish(findings_); }
    std::set<std::string> visited_, onPath_;  //!< external tilesets by real path: all checked, those being checked
};

}  // namespace

void CheckTileset(const char* path, Findings& findings, const TileContentVisitor& visit, bool borders)
{
    std::string dir = path;
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "" : dir.substr(0, slash + 1);
    const std::string folder = RealFolder(dir);
    Json j;
    std::string why;
    if (folder.empty() || !ReadTileset(folder, path, j, why)) {
        findings.Add(-1, -1, "it %s", folder.empty() ? "cannot be opened" : why.c_str());
        return;
    }
    const Json* version = VersionOf(j);
    if (!version || (*version != "1.0" && *version != "1.1")) findings.Add(-1, -1, "asset.version is not \"1.0\" or \"1.1\"");
    double error = 0;
    if (!j.contains("geometricError") || !Number(j["geometricError"]) || (error = j["geometricError"].get<double>()) < 0)
        findings.Add(-1, -1, "the tileset has no geometricError of 0 or more");
    if (!j.contains("root")) {
        findings.Add(-1, -1, "there is no root tile");
        return;
    }
    const Json& root = j["root"];
    if (!root.is_object() || !root.contains("refine") || (root["refine"] != "ADD" && root["refine"] != "REPLACE"))
        findings.Add(-1, -1, "root has no refine of ADD or REPLACE");
    TilesetChecker checker(dir, folder, findings, visit, borders);
    checker.Top(RealPath(path));
    bool hasBox = false;
    Box box;
    checker.Tile(root, "root", IdentityMatrix, error, hasBox, box, LatticeFrame{0, -1, true, {0, 0, 0}});
    checker.Finish();
}

bool UriPath(const std::string& uri, std::string& path)
{
    path.clear();
    const auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (std::size_t k = 0; k < uri.size(); ++k) {
        char c = uri[k];
        if (c == '%') {
            if (k + 2 >= uri.size() || hex(uri[k + 1]) < 0 || hex(uri[k + 2]) < 0) return false;
            c = static_cast<char>(hex(uri[k + 1]) * 16 + hex(uri[k + 2]));
            k += 2;
        }
        if (c == 0) return false;
        path.push_back(c);
    }
    return path.empty() || path[0] != '/';
}

