#include "splitter/ply_splitter.h"

#include <cstdio>
#include <filesystem>

#include "formats/output/safe_output.h"

namespace {

// The most shards a run writes, and so the highest shard number plus one.
constexpr std::int32_t MaxShards = 4096;

bool StartsWith(const std::string& path, const std::string& prefix)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string head(prefix.size(), '\0');
    const bool same = std::fread(head.data(), 1, head.size(), f) == head.size() && head == prefix;
    std::fclose(f);
    return same;
}

// After a rerun with fewer shards, the shards of an earlier run beyond this
// run's count would pass as part of it. Only files that plysplit wrote go: a
// regular file named as it names shard n (n at or above this run's count)
// whose first bytes are the header it writes for shard n.
bool RemoveStaleShards(const std::string& dir, std::int32_t shards, SplitReport& report, std::string& why)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::int32_t> stale;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 13 || name.compare(0, 6, "shard_") != 0) continue;
        std::int32_t n = 0;
        std::size_t k = 6;
        for (; k < name.size() && k < 10 && name[k] >= '0' && name[k] <= '9'; ++k) n = 10 * n + (name[k] - '0');
        if (n < shards || n >= MaxShards || name != fs::path(ShardFileName(dir, n)).filename().string()) continue;
        std::error_code typeError;
        if (!fs::is_regular_file(it->symlink_status(typeError)) || !StartsWith(it->path().string(), ShardHeaderStart(n)))
            continue;
        stale.push_back(n);
    }
    if (ec) return why = dir + ": cannot be listed to remove the shards of an earlier run (" + ec.message() + ")", false;
    for (const std::int32_t n : stale) {
        const bool removed = fs::remove(ShardFileName(dir, n), ec);
        if (ec)
            return why = ShardFileName(dir, n) + ": a shard of an earlier run cannot be removed (" + ec.message() +
                         "); this run's shards are in place",
                   false;
        if (removed) ++report.staleRemoved;
    }
    return true;
}

// Makes `dir` and its missing parents. `made` gets the folders this call
// created, outermost first, so that a refused run can take them away again.
bool MakeFolders(const std::string& dir, std::vector<std::filesystem::path>& made, std::error_code& ec)
{
    std::filesystem::path at;
    for (const std::filesystem::path& part : std::filesystem::path(dir)) {
        at /= part;
        if (std::filesystem::create_directory(at, ec)) made.push_back(at);
        if (ec) return false;
    }
    if (!std::filesystem::is_directory(dir, ec)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
}

// Removes the folders a refused run made, innermost first; one that holds
// anything (a file some other program put there) stays.
void RemoveFolders(const std::vector<std::filesystem::path>& made)
{
    std::error_code ec;
    for (auto it = made.rbegin(); it != made.rend(); ++it) std::filesystem::remove(*it, ec);
}

// A folder of shards made and filled by `fill`, which gets a scratch folder
// of its own inside it; what a refused run made is taken away again.
template <typename Fill>
bool WriteShards(const std::string& dir, std::string& why, Fill fill)
{
    std::error_code ec;
    std::vector<std::filesystem::path> made;
    if (!MakeFolders(dir, made, ec)) {
        RemoveFolders(made);
        return why = dir + ": cannot be made (" + ec.message() + ")", false;
    }
    RemoveLeftovers(dir + "/", ".plysplit-");  // the scratch folders of killed runs
    std::string work;
    if (!MakeUniqueDirectory(dir + "/.plysplit-", work, why)) {  // created here, never taken over
        RemoveFolders(made);
        return false;
    }
    const bool ok = fill(work);
    std::filesystem::remove_all(work, ec);
    if (!ok) RemoveFolders(made);
    return ok;
}

void Report(const SplitPlan& plan, const PartFigures& figures, SplitReport& report)
{
    report.grid = plan.grid;
    report.inputTriangles = figures.inputTriangles;
    report.shortFaces = figures.shortFaces;
    report.triangles = figures.triangles;
    report.vertices = figures.vertices;
}

// What plysplit takes for a plan folder of its own: the plan and the copies.
bool OwnPlanEntry(const std::string& name)
{
    return name == "plan.json" || (name.size() > 6 && name.compare(0, 2, "in") == 0 && name.ends_with(".ply"));
}

}  // namespace

bool SplitPly(const std::vector<std::string>& inputs, const std::string& dir, const SplitOptions& options,
              SplitReport& report, std::string& why)
{
    report = SplitReport{};
    if (inputs.empty()) return why = "no input", false;
    if (options.shards < 1 || options.shards > MaxShards) return why = "the shard count must be 1..4096", false;
    return WriteShards(dir, why, [&](const std::string& work) {
        SplitPlan plan;
        PartFigures figures;
        if (!PlanSplit(inputs, options, 1, work, plan, why) || !WritePart(plan, 0, dir, work, figures, why)) return false;
        Report(plan, figures, report);
        return RemoveStaleShards(dir, options.shards, report, why);
    });
}

bool PlanSplitInto(const std::vector<std::string>& inputs, const std::string& dir, const SplitOptions& options,
                   std::int32_t parts, SplitReport& report, std::string& why)
{
    report = SplitReport{};
    if (inputs.empty()) return why = "no input", false;
    if (options.shards < 1 || options.shards > MaxShards) return why = "the shard count must be 1..4096", false;
    // The folders above the plan's are made as SplitPly makes its own.
    std::error_code ec;
    std::vector<std::filesystem::path> made;
    const std::string parent = std::filesystem::path(dir).parent_path().string();
    if (!parent.empty() && !MakeFolders(parent, made, ec)) {
        RemoveFolders(made);
        return why = parent + ": cannot be made (" + ec.message() + ")", false;
    }
    SplitPlan plan;
    bool ok = false;
    {
        OutputDirectory out;  // gone before the folders above it
        ok = out.Begin(dir, inputs, OwnPlanEntry, false, why) && PlanSplit(inputs, options, parts, out.Path(), plan, why);
        if (ok) {
            const std::string text = PlanText(plan);
            ok = WriteFileWhole(out.Path() + "/plan.json", text.data(), text.size(), why) && out.Commit(why);
            if (!ok) why = dir + ": " + why;
        }
    }
    if (!ok) {
        RemoveFolders(made);
        return false;
    }
    report.grid = plan.grid;
    report.inputTriangles = plan.inputTriangles;
    report.shortFaces = plan.shortFaces;
    return true;
}

bool SplitPart(const std::string& planDir, std::int32_t part, const std::string& dir, SplitReport& report,
               std::string& why)
{
    report = SplitReport{};
    SplitPlan plan;
    if (!ReadPlan(planDir + "/plan.json", plan, why)) return false;
    return WriteShards(dir, why, [&](const std::string& work) {
        PartFigures figures;
        if (!WritePart(plan, part, dir, work, figures, why)) return false;
        Report(plan, figures, report);
        return RemoveStaleShards(dir, plan.grid.Shards(), report, why);
    });
}
