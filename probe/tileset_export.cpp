#include "probe/tileset_export.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "formats/gltf/glb_reader.h"
#include "formats/gltf/tileset_check.h"
#include "formats/gltf/tileset_json.h"
#include "formats/output/safe_output.h"
#include "formats/ply/ply_header.h"
#include "shared/bounded_file.h"
#include "shared/json_input.h"

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The records of the vertices and of the faces, each gathered in a scratch
// file until the counts that the header needs are known.
class Gathered {
public:
    bool Open(const std::string& folder)
    {
        vertices_.reset(std::fopen((folder + "/vertices").c_str(), "w+b"));
        faces_.reset(std::fopen((folder + "/faces").c_str(), "w+b"));
        return vertices_ && faces_;
    }

    // Adds one tile's mesh, its positions carried by `frame`.
    bool Add(const GlbMesh& glb, const TileMatrix& frame, std::string& why)
    {
        if (tiles_ == 0) {
            colour_ = glb.colour;
            confidence_ = glb.confidence;
        } else if (glb.colour != colour_ || glb.confidence != confidence_) {
            return why = "its tiles do not all carry the same attributes", false;
        }
        ++tiles_;
        const TileMesh& m = glb.mesh;
        if (vertices + static_cast<std::int64_t>(m.Vertices()) > INT32_MAX)
            return why = "it holds more than 2147483647 vertices, more than a PLY face can number", false;
        std::vector<unsigned char> record;
        for (std::size_t v = 0; v < m.Vertices(); ++v) {
            const TileVector p = ApplyMatrix(frame, {m.positions[v].x, m.positions[v].y, m.positions[v].z}, 1);
            // The tiles' frames are doubles, as a viewer reads them; the
            // file's coordinates are floats.
            for (const double c : p)
                if (!(std::fabs(c) <= FLT_MAX)) {
                    char at[32];
                    std::snprintf(at, sizeof at, "%g", c);
                    return why = std::string("a tile puts a position beyond the float range of a PLY file (") + at +
                                 "; its transforms scale or move it that far)",
                           false;
                }
            const float xyz[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
            Put(record, xyz, 12);
            if (colour_) Put(record, &m.colours[4 * v], 3);
            if (confidence_) Put(record, &m.confidences[v], 4);
        }
        std::vector<unsigned char> faces;
        for (std::size_t t = 0; t < m.Triangles(); ++t) {
            const unsigned char three = 3;
            std::int32_t v[3];
            for (int k = 0; k < 3; ++k) v[k] = static_cast<std::int32_t>(vertices + m.indices[3 * t + static_cast<std::size_t>(k)]);
            Put(faces, &three, 1);
            Put(faces, v, 12);
        }
        vertices += static_cast<std::int64_t>(m.Vertices());
        triangles += static_cast<std::int64_t>(m.Triangles());
        if (std::fwrite(record.data(), 1, record.size(), vertices_.get()) != record.size() ||
            std::fwrite(faces.data(), 1, faces.size(), faces_.get()) != faces.size())
            return why = "its scratch files cannot be written (disk full?)", false;
        return true;
    }

    // The header, then the vertices and the faces, into `out`.
    bool Write(OutputFile& out, const std::string& source, const std::string& frame)
    {
        PlyHeader h;
        h.format = PlyFormat::BinaryLittleEndian;
        h.comments.push_back("comment exported by octprobe from " + source);
        if (!frame.empty()) h.comments.push_back("comment frame: " + frame);
        PlyHeaderElement vertex{"vertex", vertices, 0, {}};
        for (const char* name : {"x", "y", "z"}) vertex.properties.push_back({name, PlyType::Float, false, PlyType::None});
        if (colour_)
            for (const char* name : {"red", "green", "blue"}) vertex.properties.push_back({name, PlyType::UChar, false, PlyType::None});
        if (confidence_) vertex.properties.push_back({"confidence", PlyType::Float, false, PlyType::None});
        h.elements.push_back(vertex);
        h.elements.push_back({"face", triangles, 0, {{"vertex_indices", PlyType::Int, true, PlyType::UChar}}});
        const std::string text = PlyHeaderText(h);
        return out.Write(text.data(), text.size()) && Copy(vertices_.get(), out) && Copy(faces_.get(), out);
    }

    std::int64_t vertices = 0, triangles = 0;

private:
    static void Put(std::vector<unsigned char>& to, const void* data, std::size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(data);
        to.insert(to.end(), b, b + n);
    }
    static bool Copy(std::FILE* from, OutputFile& out)
    {
        if (std::fflush(from) != 0 || std::fseek(from, 0, SEEK_SET) != 0) return false;
        std::vector<unsigned char> buffer(1 << 20);
        std::size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), from)) > 0)
            if (!out.Write(buffer.data(), n)) return false;
        return !std::ferror(from);
    }

    File vertices_{nullptr, &std::fclose}, faces_{nullptr, &std::fclose};
    std::int64_t tiles_ = 0;
    bool colour_ = false, confidence_ = false;
};

}  // namespace

bool ExportTilesetPly(const char* tileset, const char* out, ExportSummary& summary, std::string& why)
{
    summary = ExportSummary{};
    const std::filesystem::path parent = std::filesystem::path(out).parent_path();
    const std::string folder = (parent.empty() ? std::filesystem::path(".") : parent).string();
    RemoveLeftovers(folder + "/", ".octprobe-");  // the scratch folders of killed runs
    std::string scratch;
    if (!MakeUniqueDirectory(folder + "/.octprobe-", scratch, why)) return false;
    bool ok = true;
    {
        Gathered gathered;
        if (!gathered.Open(scratch)) {
            ok = false;
            why = "its scratch files cannot be made";
        }
        // A placed tileset's root carries it to earth-centred coordinates,
        // which floats cannot hold to the centimetre: undone.
        TileMatrix unplace = IdentityMatrix;
        {
            nlohmann::json j;
            std::string dir = std::filesystem::path(tileset).parent_path().string();
            if (ReadTilesetJson(RealFolder(dir.empty() ? "." : dir), tileset, j, why) == TilesetRead::Ok && j.contains("asset") &&
                j["asset"].is_object() && j["asset"].contains("extras") && j["asset"]["extras"].is_object() &&
                j["asset"]["extras"].contains("crs") && j["asset"]["extras"]["crs"].is_object() && j.contains("root") &&
                j["root"].is_object() && j["root"].contains("transform")) {
                TileMatrix root;
                if (JsonFiniteArray(j["root"]["transform"], 16, root.data())) {
                    unplace = InverseRigid(root);
                    const nlohmann::json& crs = j["asset"]["extras"]["crs"];
                    char at[160];
                    std::snprintf(at, sizeof at, "at longitude %.9g, latitude %.9g, height %.6g",
                                  crs.value("longitude", 0.0), crs.value("latitude", 0.0), crs.value("height", 0.0));
                    summary.frame = std::string("east-north-up, metres, ") + at + " (placed from " +
                                    crs.value("source", std::string("?")) + ")";
                }
            }
            why.clear();
        }
        Findings findings(1);
        const TileContentVisitor visit = [&](const std::vector<std::uint8_t>& bytes, const TileMatrix& frame, bool childless) {
            if (!ok || !childless) return;
            GlbMesh glb;
            if (!ReadGlbMesh(bytes, glb, why)) {
                ok = false;
                why = "a tile cannot be read (" + why + ")";
                return;
            }
            ok = gathered.Add(glb, summary.frame.empty() ? frame : MultiplyMatrix(unplace, frame), why);
        };
        if (ok) CheckTileset(tileset, findings, visit);
        if (ok && !findings.Sound()) {
            ok = false;
            why = "it is not sound (" + findings.Kept().front().what + "); octprobe check tells more";
        }
        OutputFile file;
        if (ok && !file.Create(out)) ok = false, why = "the output cannot be created";
        if (ok && (!gathered.Write(file, tileset, summary.frame) || !file.Commit())) ok = false, why = "the output cannot be written (disk full?)";
        summary.vertices = gathered.vertices;
        summary.triangles = gathered.triangles;
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return ok;
}
