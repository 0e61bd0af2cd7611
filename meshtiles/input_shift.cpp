/*
 * Decides whether the inputs need a shift before their coordinates become floats. SampleInput
 * reads each input's header and the box of its first vertices. ShiftInputs keeps the first reason
 * for a shift and has AutoShift set plan.shift from the first readable sample. It then marks every
 * input for plyconvert, carries the shift into the --offset option and warns of inputs that still
 * lie far from the shift. It returns the lines to print; the plan changes only when a reason is
 * found.
 */
#include "meshtiles/input_shift.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "formats/ply/ply_converter.h"
#include "formats/ply/ply_header.h"
#include "formats/ply/ply_input.h"

namespace {

struct Sample {
    bool read = false;     //!< the first vertices' box is known
    bool doubles = false;  //!< x, y or z is declared double
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
};

Sample SampleInput(const std::string& path)
{
    Sample s;
    PlyInput in;
    PlyHeader header;
    std::string why;
    // An unreadable header or a missing vertex element leaves both read and doubles false.
    if (!in.Open(path.c_str()) || !ReadDialectHeader(in, header, why)) return s;
    const std::int32_t vertex = header.FindElement("vertex");
    if (vertex < 0) return s;
    const PlyHeaderElement& e = header.elements[static_cast<std::size_t>(vertex)];
    for (const char* axis : {"x", "y", "z"}) {
        const std::int32_t p = e.FindProperty(axis);
        // Taken from the header alone, so it holds even when the vertex box below cannot be read.
        s.doubles = s.doubles || (p >= 0 && e.properties[static_cast<std::size_t>(p)].type == PlyType::Double);
    }
    s.read = FirstVerticesBox(path, ConvertOptions{}, s.lo, s.hi, why);
    return s;
}

// The farthest a coordinate of the box lies from `centre`, per axis.
double Farthest(const Sample& s, const double centre[3])
{
    double far = 0;
    // One number over all three axes: lo (-5, 2, 0), hi (10, 3, 1) and the origin give 10.
    for (int k = 0; k < 3; ++k) far = std::max({far, std::fabs(s.lo[k] - centre[k]), std::fabs(s.hi[k] - centre[k])});
    return far;
}

std::string Triple(const double v[3])
{
    char text[96];
    // %.17g writes each double with enough digits to read back the same value.
    std::snprintf(text, sizeof text, "%.17g,%.17g,%.17g", v[0], v[1], v[2]);
    return text;
}

std::string Name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

std::vector<std::string> ShiftInputs(ChainPlan& plan)
{
    std::vector<Sample> samples;
    std::string because;  // the first input that asks for a shift, and why
    const double origin[3] = {0, 0, 0};
    for (const ChainInput& in : plan.inputs) {
        // Every input is sampled, even after a reason is found, because the warnings below use
        // each sample at the same index as plan.inputs.
        samples.push_back(SampleInput(in.path));
        const Sample& s = samples.back();
        const double far = s.read ? Farthest(s, origin) : 0;
        if (!because.empty()) continue;
        if (s.doubles) {
            because = Name(in.path) + " holds doubles";
        } else if (far >= FarCoordinate) {
            char text[64];
            std::snprintf(text, sizeof text, " lies up to %.0f from the origin", far);
            because = Name(in.path) + text;
        }
    }
    std::vector<std::string> lines;
    if (because.empty()) return lines;
    // As plyconvert --shift auto takes it: from the first input read.
    const auto first = std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.read; });
    if (first == samples.end()) return lines;
    AutoShift(first->lo, first->hi, plan.shift);
    // A zero shift leaves the plan unshifted and the inputs as they were.
    plan.shifted = plan.shift[0] != 0 || plan.shift[1] != 0 || plan.shift[2] != 0;
    if (plan.shifted) {
        // The shift is applied by plyconvert, so every input must go through it.
        for (ChainInput& in : plan.inputs) in.convert = true;
        // The user's --offset places the unshifted mesh: the shift adds to it.
        double offset[3] = {plan.shift[0], plan.shift[1], plan.shift[2]};
        auto given = std::find(plan.tilesOptions.begin(), plan.tilesOptions.end(), "--offset");
        if (given != plan.tilesOptions.end()) {
            const char* text = (given + 1)->c_str();
            for (int k = 0; k < 3; ++k) {
                char* end = nullptr;
                // The given offset is read as three comma-separated numbers, and the shift is
                // added to each.
                offset[k] += std::strtod(text, &end);
                text = end + 1;  // past the comma
            }
            *(given + 1) = Triple(offset);
        } else if (plan.shards == 0) {
            // With shards, no option is added here; the message below names which program adds the
            // shift back.
            plan.tilesOptions.insert(plan.tilesOptions.end(), {"--offset", Triple(offset)});
        }
        lines.push_back("meshtiles: shift " + Triple(plan.shift) + " subtracted before float (" + because + "), added back by " +
                        (plan.shards > 0 && plan.crs.empty() ? "octjoin" : "octtiles") + " --offset " + Triple(offset));
    }
    // One shift cannot bring every input near the origin.
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const double far = Farthest(samples[k], plan.shift);
        if (!samples[k].read || far < FarCoordinate) continue;
        char text[200];
        // The gap from that distance to the next float; at 1e7 it is 1.
        const float step = std::nextafter(static_cast<float>(far), INFINITY) - static_cast<float>(far);
        std::snprintf(text, sizeof text, "meshtiles: Warning: %s lies up to %.0f from the shift, where a float's step is %g",
                      Name(plan.inputs[k].path).c_str(), far, static_cast<double>(step));
        lines.push_back(text);
    }
    return lines;
}
