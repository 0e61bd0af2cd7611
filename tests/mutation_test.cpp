// Corrupt input never passes as success. From small valid files of every
// record variant (PLY meshes, raw triangle files, raw octrees, indexed
// octrees), seeded byte mutations go through the program that reads them.
// Every run must either refuse (a message and a non-zero status; Quorlan, an
// error line) or leave outputs that keep every promise of their format,
// as octprobe checks them. A failure names the seed that reproduces it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "octree_build.h"
#include "shared/raw_triangle_file.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

struct Variant {
    const char* name;
    const char* letter;          // in front of every extension
    const char* quorlanOption;   // selects the variant's records
    std::size_t recordSize;      // of a raw triangle
    const char* brantle;
    const char* morvane;
    octree_build::Records records;
};

const Variant Variants[] = {
    {"plain", "", "", 36, BRANTLE_PLAIN_PATH, MORVANE_PLAIN_PATH, octree_build::Records::Plain},
    {"colour", "c", "-c ", 48, BRANTLE_COLOR_PATH, MORVANE_COLOR_PATH, octree_build::Records::Colour},
    {"confidence", "q", "-q ", 48, BRANTLE_CONF_PATH, MORVANE_CONF_PATH, octree_build::Records::Confidence},
};

std::string Ext(const Variant& v, const char* ext) { return std::string(".") + v.letter + ext; }
// A seed file of the octree: m.raw, m.roct ... of the variant.
std::string Seed(const Variant& v, const char* ext) { return std::string("m.") + v.letter + ext; }

testutil::RunResult Exec(const std::string& dir, const std::string& program, const std::string& args)
{
    return testutil::Run(dir, program + " " + args);
}

// A status that only a signal or a sanitizer's abort gives (-1 is 255).
bool Crashed(int status) { return status < 0 || (status > 128 && status < 255); }

bool Refused(const testutil::RunResult& r)
{
    for (const char* word : {"Error", "Failure", "Unable", "Warning"})
        if (r.out.find(word) != std::string::npos) return true;
    return false;
}

// The valid files of one variant, made once in DIR/seeds-VARIANT: a
// 40000-triangle mesh (an octree of several leaves) as raw file, raw octree
// and indexed octree, and a 300-face PLY in binary and ascii. A test that
// needs them asserts `ok`.
const octree_build::Shared& Seeds(const Variant& v)
{
    static octree_build::Shared made[std::size(Variants)];
    octree_build::Shared& seeds = made[&v - Variants];
    if (seeds.tried) return seeds;
    const std::string dir = std::string(TEST_WORK_DIR) + "/seeds-" + v.name;
    octree_build::BuildOnce(seeds, dir, {.meshgen = "--triangles 40000", .records = v.records, .name = "m"});
    const std::string attributes = v.letter[0] == 'c' ? "--colour" : v.letter[0] == 'q' ? "--confidence" : "";
    seeds.ok = seeds.ok && octree_build::Meshgen(dir, attributes + " --triangles 300 --format le le.ply", seeds.why) &&
               octree_build::Meshgen(dir, attributes + " --triangles 300 --format ascii ascii.ply", seeds.why);
    return seeds;
}

// One seeded change to a file's bytes, described for the failure message.
std::string Mutate(std::vector<unsigned char>& bytes, std::mt19937& rng, bool text)
{
    if (bytes.empty()) return "empty file";
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng)); };
    // Half of the changes fall in the first 4 KiB, where headers and node records are.
    const std::size_t span = pick(2) == 0 ? std::min<std::size_t>(bytes.size(), 4096) : bytes.size();
    const std::size_t at = pick(span);
    switch (pick(text ? 4 : 3)) {
    case 0: {
        const int bit = static_cast<int>(pick(8));
        bytes[at] ^= static_cast<unsigned char>(1u << bit);
        return "bit " + std::to_string(bit) + " flipped at " + std::to_string(at);
    }
    case 1: {
        static const std::uint32_t words[] = {0, 1, 0xffffffffu, 0x80000000u, 0x7fffffffu, 0x7f800000u, 0xff800000u,
                                              0x7fc00000u, 0x7f7fffffu, 0x00800000u, 8192, 32768, 0x00010000u};
        const std::uint32_t w = words[pick(std::size(words))];
        const std::size_t aligned = at & ~std::size_t{3};
        std::memcpy(bytes.data() + aligned, &w, std::min<std::size_t>(4, bytes.size() - aligned));
        return "word " + std::to_string(w) + " written at " + std::to_string(aligned);
    }
    case 2:
        bytes.resize(at);
        return "cut to " + std::to_string(at) + " bytes";
    default: {
        static const char chars[] = "0123456789-+.e \nnaif";
        const char c = chars[pick(sizeof chars - 1)];
        bytes[at] = static_cast<unsigned char>(c);
        return std::string("character '") + (c == '\n' ? std::string("\\n") : std::string(1, c)) + "' put at " + std::to_string(at);
    }
    }
}

// The promises of a raw triangle file: exactly its count of records, every
// vertex finite and inside the header box, bounds included; colour entries
// end in 255.
std::string RawFileFault(const std::string& path, const Variant& v)
{
    const std::vector<unsigned char> b = testutil::ReadFile(path);
    if (b.size() < 28) return "shorter than its header";
    RawFileHeader h;
    std::memcpy(&h, b.data(), 28);
    if (h.count < 0 || b.size() != 28 + static_cast<std::size_t>(h.count) * v.recordSize) return "length and count disagree";
    const std::size_t entry = v.recordSize / 3;
    for (std::size_t e = 0; e < static_cast<std::size_t>(h.count) * 3; ++e) {
        float p[3];
        std::memcpy(p, b.data() + 28 + e * entry, 12);
        for (int k = 0; k < 3; ++k) {
            const float lo = (&h.box.min.x)[k], hi = (&h.box.max.x)[k];
            if (!std::isfinite(p[k]) || !(lo <= p[k] && p[k] <= hi)) return "a vertex outside the header box";
        }
        if (v.letter[0] == 'c' && b[28 + e * entry + 15] != 255) return "a colour entry not ending in 255";
    }
    return "";
}

// What a check of `octree` in `dir` says, when it is not sound.
std::string Unsound(const std::string& dir, const std::string& octree)
{
    const auto r = Exec(dir, OCTPROBE_PATH, "check " + octree);
    return r.status == 0 ? "" : "octprobe check: " + r.out;
}

// Runs `runs` mutations of the seed file `name` (among `files`, copied into
// a fresh directory each time) and judges each with `judge`, which returns
// the fault found or an empty string.
template <typename Judge>
void Campaign(const Variant& v, const std::vector<std::string>& files, std::uint32_t firstSeed, int runs, bool text, Judge judge)
{
    const octree_build::Shared& made = Seeds(v);
    ASSERT_TRUE(made.ok) << made.why;
    const std::string seeds = fs::path(made.built.octree).parent_path();
    const std::string dir = testutil::ScratchDir() + "/" + v.name;
    for (int i = 0; i < runs; ++i) {
        const std::uint32_t seed = firstSeed + static_cast<std::uint32_t>(i);
        std::mt19937 rng(seed);
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const std::string& f : files) fs::copy_file(seeds + "/" + f, dir + "/" + f);
        const std::string& target = files[std::uniform_int_distribution<std::size_t>(0, files.size() - 1)(rng)];
        std::vector<unsigned char> bytes = testutil::ReadFile(dir + "/" + target);
        const std::string what = Mutate(bytes, rng, text);
        testutil::WriteFile(dir + "/" + target, bytes.data(), bytes.size());
        const std::string fault = judge(dir);
        EXPECT_EQ(fault, "") << v.name << " seed " << seed << ": " << target << ", " << what;
    }
}

TEST(Mutations, QuorlanAlwaysWritesASoundRawFile)
{
    // Whatever a mesh holds, the raw file keeps its promises, and Brantle
    // then either refuses it with a message or builds a sound octree.
    for (const Variant& v : Variants) {
        for (const char* seed : {"le.ply", "ascii.ply"}) {
            const bool text = std::strcmp(seed, "ascii.ply") == 0;
            Campaign(v, {seed}, text ? 1000 : 2000, 20, text, [&](const std::string& dir) -> std::string {
                const auto r = Exec(dir, QUORLAN_PATH, v.quorlanOption + std::string(seed));
                // 3: the mesh was abandoned, which the run must have said.
                if (r.status != 1 && !(r.status == 3 && Refused(r)))
                    return "Quorlan status " + std::to_string(r.status) + "\n" + r.out;
                const std::string raw = "mesh" + Ext(v, "raw");
                if (const std::string f = RawFileFault(dir + "/" + raw, v); !f.empty()) return "raw file: " + f + "\n" + r.out;
                const auto b = Exec(dir, v.brantle, raw);
                if (b.status == 0) return Unsound(dir, "mesh" + Ext(v, "roct"));
                return !Crashed(b.status) && Refused(b) ? "" : "Brantle status " + std::to_string(b.status) + "\n" + b.out;
            });
        }
    }
}

TEST(Mutations, BrantleRefusesOrBuildsASoundOctree)
{
    for (const Variant& v : Variants) {
        Campaign(v, {Seed(v, "raw")}, 3000, 40, false, [&](const std::string& dir) -> std::string {
            const auto r = Exec(dir, v.brantle, Seed(v, "raw"));
            if (r.status == 0) return Unsound(dir, Seed(v, "roct"));
            return !Crashed(r.status) && Refused(r) ? "" : "status " + std::to_string(r.status) + "\n" + r.out;
        });
    }
}

TEST(Mutations, MorvaneRefusesOrIndexesSoundly)
{
    for (const Variant& v : Variants) {
        Campaign(v, {Seed(v, "roct"), Seed(v, "roctb")}, 4000, 40, false, [&](const std::string& dir) -> std::string {
            const auto r = Exec(dir, v.morvane, Seed(v, "roct"));
            if (r.status == 0) return Unsound(dir, Seed(v, "oct"));
            return !Crashed(r.status) && Refused(r) ? "" : "status " + std::to_string(r.status) + "\n" + r.out;
        });
    }
}

TEST(Mutations, ProbeJudgesEveryIndexedOctree)
{
    // check ends with a verdict, never a crash; what it calls sound exports.
    for (const Variant& v : Variants) {
        const std::vector<std::string> files = {Seed(v, "oct"), Seed(v, "voct"), Seed(v, "toct"), Seed(v, "bm")};
        Campaign(v, files, 5000, 30, false, [&](const std::string& dir) -> std::string {
            const auto r = Exec(dir, OCTPROBE_PATH, "check " + files[0]);
            if (r.status == 1) return "";
            if (r.status != 0) return "check status " + std::to_string(r.status) + "\n" + r.out;
            const auto e = Exec(dir, OCTPROBE_PATH, "export " + files[0] + " out.ply");
            return e.status == 0 ? "" : "sound but export status " + std::to_string(e.status) + "\n" + e.out;
        });
    }
}

}  // namespace
