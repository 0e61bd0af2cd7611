/*
 * Draws the leaf cells of a raw or indexed octree, projected along one axis, as an SVG heat map.
 * LoadCells reads only node records, flattens each leaf's cell to a rectangle in the two remaining
 * axes and sums counts per distinct rectangle. DrawPicture scales the octree's box to 800 pixels
 * on its longer side, writes one shaded rect per rectangle, largest first, and a six-step legend
 * on the same Shade scale.
 */
#include "probe/svg_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>
#include <vector>

#include "formats/octree/indexed_octree.h"
#include "formats/octree/indexed_octree_file.h"
#include "shared/raw_octree.h"

namespace {

struct Cell {
    // In world units along the two remaining axes, u drawn horizontally and v vertically; count
    // sums the triangles of every leaf projecting here.
    float u0, v0, u1, v1;  // projected rectangle
    std::int64_t count;
};

// Leaf cells with their triangle counts, from either kind of octree.
bool LoadCells(const OctreeFiles& files, int axis, std::vector<Cell>& cells, Box3& box, std::string& why)
{
    std::vector<OctreeNode> links;
    std::vector<std::int64_t> counts;
    if (files.kind == OctreeKind::Raw) {
        RawOctree raw;
        const RawOctreeRead read = ReadRawOctree(files.octree.c_str(), raw, why);
        if (read == RawOctreeRead::CannotOpen) why = "it cannot be opened";
        if (read != RawOctreeRead::Ok) return false;
        links = std::move(raw.nodes);
        box = raw.box;
        for (const NodeContent& c : raw.contents) counts.push_back(c.count);
    } else {
        IndexedOctree o;
        const IndexedOctreeRead read = ReadIndexedOctree(files.octree.c_str(), o, why);
        if (read == IndexedOctreeRead::CannotOpen) why = "it cannot be opened";
        if (read != IndexedOctreeRead::Ok) return false;
        links = std::move(o.links);
        box = o.box;
        for (const IndexedNode& d : o.nodes) counts.push_back(d.triangles.count);
    }
    // The two axes left after dropping axis, in order: x leaves (y, z), y leaves (x, z), z leaves
    // (x, y).
    const int ua = axis == 0 ? 1 : 0, va = axis == 2 ? 1 : 2;
    auto coord = [](const Point3& p, int a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; };
    // Leaves stacked along the axis share a rectangle; their counts add up.
    std::map<std::tuple<float, float, float, float>, std::int64_t> byRect;
    for (std::int32_t l = 0; l < static_cast<std::int32_t>(links.size()); ++l) {
        if (!links[l].isLeaf) continue;
        const Box3 cell = NodeBox(links, box, l);
        byRect[{coord(cell.min, ua), coord(cell.min, va), coord(cell.max, ua), coord(cell.max, va)}] += std::max<std::int64_t>(counts[l], 0);
    }
    // Cells leave the map in key order; the stable sort below keeps that order among equal areas.
    for (const auto& [r, count] : byRect) cells.push_back({std::get<0>(r), std::get<1>(r), std::get<2>(r), std::get<3>(r), count});
    // Large cells first, so that the smaller ones in front of them stay visible.
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        return (a.u1 - a.u0) * (a.v1 - a.v0) > (b.u1 - b.u0) * (b.v1 - b.v0);
    });
    return true;
}

// Replaces the three characters that would break element text; the result is only placed between
// tags.
std::string Escaped(const std::string& s)
{
    std::string out;
    for (const char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// White for none, then pale yellow through dark red in proportion to the count.
std::string Shade(std::int64_t count, std::int64_t max)
{
    if (count <= 0) return "#ffffff";
    // t is count over max, so the largest count reaches the dark end. Example: 50 of 100 gives t
    // 0.5, r 202, g 122, b 100, "#ca7a64"; a positive count with max 0 takes the darkest,
    // "#960000".
    const double t = max > 0 ? static_cast<double>(count) / static_cast<double>(max) : 1.0;
    const int r = static_cast<int>(255 - 105 * t), g = static_cast<int>(245 - 245 * t), b = static_cast<int>(200 - 200 * t);
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", r, g, b);
    return text;
}

}  // namespace

bool DrawPicture(const OctreeFiles& files, const char* out, const PictureOptions& options, PictureSummary& summary,
                 std::string& why)
{
    std::vector<Cell> cells;
    Box3 box;
    // Checked before loading because the projection axes and the names lookup index by it.
    if (options.axis < 0 || options.axis > 2) {
        why = "the axis must be x, y or z";
        return false;
    }
    if (!LoadCells(files, options.axis, cells, box, why)) return false;
    summary = {static_cast<std::int32_t>(cells.size()), 0};
    for (const Cell& c : cells) summary.maxCount = std::max(summary.maxCount, c.count);

    const int ua = options.axis == 0 ? 1 : 0, va = options.axis == 2 ? 1 : 2;
    const char* names = "xyz";
    auto coord = [](const Point3& p, int a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; };
    const double u0 = coord(box.min, ua), v0 = coord(box.min, va);
    // The 1e-30 floor keeps scale finite when the box has no extent along a drawn axis.
    const double du = std::max(coord(box.max, ua) - u0, 1e-30), dv = std::max(coord(box.max, va) - v0, 1e-30);
    // The longer side takes 800 pixels; a flat box still gets a visible strip.
    const double scale = 800.0 / std::max(du, dv);
    const double width = std::max(du * scale, 4.0), height = std::max(dv * scale, 4.0);
    const double margin = 20, legend = 200;

    std::FILE* f = std::fopen(out, "wb");
    if (!f) {
        why = "the output cannot be created";
        return false;
    }
    std::fprintf(f, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
                 width + 2 * margin + legend, std::max(height, 160.0) + 2 * margin + 20);
    std::fprintf(f, "<text x=\"%.0f\" y=\"14\">%s: %d leaf cells seen along %c (%c right, %c up)</text>\n", margin,
                 Escaped(FileNamePart(files.octree)).c_str(), summary.cells, names[options.axis], names[ua], names[va]);
    std::fprintf(f, "<g transform=\"translate(%.0f %.0f)\" stroke=\"#555555\" stroke-width=\"0.5\">\n", margin, margin + 20);
    for (const Cell& c : cells) {
        // SVG y grows downward, so a rectangle's top comes from its upper edge v1 measured down
        // from height.
        const double x = (c.u0 - u0) * scale, y = height - (c.v1 - v0) * scale;
        // A 0.5-pixel floor keeps cells smaller than a pixel visible.
        const double w = std::max((c.u1 - c.u0) * scale, 0.5), h = std::max((c.v1 - c.v0) * scale, 0.5);
        std::fprintf(f, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"><title>%lld triangles</title></rect>\n", x, y,
                     w, h, Shade(c.count, summary.maxCount).c_str(), static_cast<long long>(c.count));
    }
    std::fprintf(f, "</g>\n<g transform=\"translate(%.0f %.0f)\">\n<text x=\"0\" y=\"0\">triangles per cell</text>\n",
                 width + 2 * margin, margin + 34);
    const int steps = 6;
    for (int k = 0; k < steps; ++k) {
        // Multiplying before dividing keeps the integer steps even: maxCount 1000 gives 0, 200,
        // 400, 600, 800, 1000, the first drawn white.
        const std::int64_t value = summary.maxCount * k / (steps - 1);
        std::fprintf(f, "<rect x=\"0\" y=\"%d\" width=\"18\" height=\"18\" fill=\"%s\" stroke=\"#555555\" stroke-width=\"0.5\"/>"
                        "<text x=\"26\" y=\"%d\">%lld</text>\n",
                     10 + 22 * k, Shade(value, summary.maxCount).c_str(), 24 + 22 * k, static_cast<long long>(value));
    }
    std::fprintf(f, "</g>\n</svg>\n");
    // A write error can surface as late as the close, so both the stream's error flag and fclose's
    // result are checked.
    const bool written = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !written) {
        why = "the output cannot be written";
        return false;
    }
    return true;
}
