/*
 * Decides, element by element, how a PLY header becomes the merger's header. PlanConversion gives
 * every input property a PropertyPlan whose action defaults to Copy or CopyList, or to Drop in an
 * element that is not kept. Planner then sets the actions for the vertex element and for the face
 * and tristrips elements. Two per-element vectors go along: `names`, the output names, changed
 * only through Rename, and `used`, what the merger reads; with `strip`, the rest of those elements
 * is dropped. Output declarations follow from the final actions, and each one that differs is
 * reported in `changes`.
 */
#include "formats/ply/conversion_plan.h"

namespace {

struct Planner {
    const PlyHeader& input;
    const ConvertOptions& options;
    std::string& why;

    bool Fail(const PlyHeaderElement& e, const std::string& what)
    {
        why = "element " + e.name + " (header line " + std::to_string(e.line) + "): " + what;
        return false;
    }

    // The scalar property `name`, or -1 (with `why` set when it is a list).
    std::int32_t Scalar(const PlyHeaderElement& e, const char* name, bool* isList)
    {
        // A missing property gives -1 with isList false and `why` untouched, leaving the caller to
        // decide whether absence is an error.
        const std::int32_t i = e.FindProperty(name);
        *isList = i >= 0 && e.properties[static_cast<std::size_t>(i)].isList;
        if (*isList) Fail(e, std::string("property ") + name + " is a list, not a value");
        return *isList ? -1 : i;
    }

    // Renames property i to `to`, unless another property already has that name.
    bool Rename(const PlyHeaderElement& e, std::vector<std::string>& names, std::int32_t i, const char* to)
    {
        // Only the input names are checked. A property already called `to` blocks the rename
        // unless it is property i itself, in which case nothing changes.
        const std::int32_t other = e.FindProperty(to);
        if (other >= 0 && other != i)
            return Fail(e, "cannot rename " + names[static_cast<std::size_t>(i)] + " to " + to +
                               ": a property " + to + " is there already");
        names[static_cast<std::size_t>(i)] = to;
        return true;
    }

    bool Vertex(const PlyHeaderElement& e, ElementPlan& plan, std::vector<std::string>& names, std::vector<bool>& used)
    {
        bool isList = false;
        // Each coordinate becomes float and takes its axis from its letter: x 0, y 1, z 2.
        for (const char* axis : {"x", "y", "z"}) {
            const std::int32_t i = Scalar(e, axis, &isList);
            if (isList) return false;
            if (i < 0) return Fail(e, std::string("no property ") + axis);
            plan.properties[static_cast<std::size_t>(i)].action = ValueAction::ToFloat;
            plan.properties[static_cast<std::size_t>(i)].axis = static_cast<std::int8_t>(axis[0] - 'x');
            used[static_cast<std::size_t>(i)] = true;
        }

        // A confidence is always stored as float; other names count only when asked for.
        std::int32_t confidence = -1;
        // Without the confidence option the loop stops after "confidence", so only that name can
        // be found; with it, the names are tried in order and the first present one wins. A found
        // one becomes float either way, but it is marked used only when asked for, so `strip`
        // drops an unrequested one.
        for (const char* name : {"confidence", "quality", "scalar_confidence"}) {
            confidence = Scalar(e, name, &isList);
            if (isList) return false;
            if (confidence >= 0 || !options.confidence) break;
        }
        if (options.confidence && confidence < 0)
            return Fail(e, "no confidence, quality or scalar_confidence property for the confidence asked for");
        if (confidence >= 0) {
            if (!Rename(e, names, confidence, "confidence")) return false;
            plan.properties[static_cast<std::size_t>(confidence)].action = ValueAction::ToFloat;
            used[static_cast<std::size_t>(confidence)] = options.confidence;
        }

        if (!options.colour) return true;
        static constexpr const char* sets[3][3] = {
            {"red", "green", "blue"}, {"r", "g", "b"}, {"diffuse_red", "diffuse_green", "diffuse_blue"}};
        static constexpr const char* targets[3] = {"red", "green", "blue"};
        // The first set whose three names are all present wins, and a set with only some of them
        // is skipped. A list among any name tried fails at once, even if a later set would match.
        for (const auto& set : sets) {
            std::int32_t found[3];
            for (int k = 0; k < 3; ++k) {
                found[k] = Scalar(e, set[k], &isList);
                if (isList) return false;
            }
            if (found[0] < 0 || found[1] < 0 || found[2] < 0) continue;
            for (int k = 0; k < 3; ++k) {
                const std::size_t i = static_cast<std::size_t>(found[k]);
                if (!Rename(e, names, found[k], targets[k])) return false;
                const PlyType t = e.properties[i].type;
                // uchar needs nothing; reals are taken as 0..1 and other integers are clamped,
                // both ending as uchar.
                plan.properties[i].action = t == PlyType::UChar ? ValueAction::Copy
                                            : IsPlyRealType(t)  ? ValueAction::RealColour
                                                                : ValueAction::IntColour;
                used[i] = true;
            }
            return true;
        }
        return Fail(e, "no colour properties (red/green/blue, r/g/b or diffuse_red/diffuse_green/diffuse_blue) "
                       "for the colour asked for");
    }

    bool Polygons(const PlyHeaderElement& e, bool faces, ElementPlan& plan, std::vector<std::string>& names,
                  std::vector<bool>& used)
    {
        // vertex_indices is preferred, and vertex_index is looked up only when it is absent;
        // whichever is found must be a list of integer items.
        std::int32_t i = e.FindProperty("vertex_indices");
        if (i < 0) i = e.FindProperty("vertex_index");
        if (i < 0 || !e.properties[static_cast<std::size_t>(i)].isList)
            return Fail(e, "no vertex_indices or vertex_index list");
        const PlyHeaderProperty& p = e.properties[static_cast<std::size_t>(i)];
        if (IsPlyRealType(p.type)) return Fail(e, std::string("vertex indices of type ") + ClassicTypeName(p.type));
        if (!Rename(e, names, i, "vertex_indices")) return false;
        plan.properties[static_cast<std::size_t>(i)].action = faces ? ValueAction::FaceList : ValueAction::StripList;
        // The output count is uchar, so only a count type wider than one byte can announce a face
        // of over 255 indices, which is split and makes the count grow. A ushort count sets
        // mayGrow; a uchar count does not.
        plan.mayGrow = faces && PlyTypeSize(p.countType) > 1;
        used[static_cast<std::size_t>(i)] = true;
        return true;
    }
};

// Gives a declaration in classic type names, e.g. "list uchar int vertex_indices", for comparing a
// property before and after.
std::string Declaration(const PlyHeaderProperty& p)
{
    if (!p.isList) return std::string(ClassicTypeName(p.type)) + " " + p.name;
    return std::string("list ") + ClassicTypeName(p.countType) + " " + ClassicTypeName(p.type) + " " + p.name;
}

}  // namespace

bool PlanConversion(const PlyHeader& input, const ConvertOptions& options, ConversionPlan& plan, std::string& why)
{
    plan = ConversionPlan{};
    plan.output.format = options.keepFormat ? input.format : PlyFormat::BinaryLittleEndian;
    plan.output.comments = input.comments;
    const std::int32_t vertex = input.FindElement("vertex");
    if (vertex < 0) {
        why = "no vertex element";
        return false;
    }
    const std::int32_t face = input.FindElement("face"), strips = input.FindElement("tristrips");
    Planner planner{input, options, why};

    for (std::int32_t index = 0; index < static_cast<std::int32_t>(input.elements.size()); ++index) {
        const PlyHeaderElement& e = input.elements[static_cast<std::size_t>(index)];
        ElementPlan ep;
        const bool mesh = index == vertex || index == face || index == strips;
        // Mesh elements are always kept; any other element is kept only without `strip`, and then
        // all of its properties start as Drop.
        ep.keep = mesh || !options.strip;
        std::vector<std::string> names;
        std::vector<bool> used(e.properties.size(), false);
        for (const PlyHeaderProperty& p : e.properties) {
            PropertyPlan pp;
            pp.type = p.type;
            pp.countType = p.countType;
            pp.action = !ep.keep ? ValueAction::Drop : p.isList ? ValueAction::CopyList : ValueAction::Copy;
            ep.properties.push_back(pp);
            names.push_back(p.name);
        }
        if (index == vertex && !planner.Vertex(e, ep, names, used)) return false;
        if ((index == face || index == strips) && !planner.Polygons(e, index == face, ep, names, used)) return false;
        if (!ep.keep) {
            plan.changes.push_back(e.name + ": dropped");
        }

        ep.output.name = e.name;
        ep.output.count = e.count;
        ep.output.line = e.line;
        for (std::size_t i = 0; i < e.properties.size(); ++i) {
            PropertyPlan& pp = ep.properties[i];
            // With `strip`, anything in a mesh element that Planner did not mark as used is
            // dropped, e.g. a vertex normal or a confidence not asked for.
            if (ep.keep && mesh && options.strip && !used[i]) pp.action = ValueAction::Drop;
            PlyHeaderProperty out = e.properties[i];
            out.name = names[i];
            switch (pp.action) {
            case ValueAction::Drop:
                // A dropped element was reported once as a whole, so only properties dropped from
                // kept elements get a line of their own; `continue` leaves them out of the
                // declaration.
                if (ep.keep) plan.changes.push_back(e.name + "." + e.properties[i].name + ": dropped");
                continue;
            case ValueAction::ToFloat: out.type = PlyType::Float; break;
            case ValueAction::RealColour:
            case ValueAction::IntColour: out.type = PlyType::UChar; break;
            case ValueAction::FaceList:
                out.countType = PlyType::UChar;
                out.type = PlyType::Int;
                break;
            case ValueAction::StripList:
                out.countType = PlyType::Int;
                out.type = PlyType::Int;
                break;
            case ValueAction::Copy:
            case ValueAction::CopyList: break;
            }
            const std::string before = Declaration(e.properties[i]), after = Declaration(out);
            // A change line reads like "vertex: double x -> float x".
            if (before != after) plan.changes.push_back(e.name + ": " + before + " -> " + after);
            ep.output.properties.push_back(std::move(out));
        }
        if (ep.keep) plan.output.elements.push_back(ep.output);
        // plan.elements keeps one entry per input element, dropped ones included, while
        // plan.output holds only the kept ones.
        plan.elements.push_back(std::move(ep));
    }
    return true;
}
