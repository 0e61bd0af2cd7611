#include "meshtiles/shard_workflow.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "meshtiles/dropped_triangles.h"
#include "meshtiles/program_paths.h"
#include "meshtiles/stage_runner.h"

namespace fs = std::filesystem;

namespace {

// A JSON string (JSON is YAML too, which is how Snakemake reads a config file).
std::string Json(const std::string& s)
{
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool InPath(const std::string& name, std::string& path)
{
    const char* dirs = std::getenv("PATH");
    const std::string all = dirs ? dirs : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= all.size();) {
        const std::size_t end = std::min(all.find(':', start), all.size());
        const std::string candidate = all.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) {
            path = candidate;
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The workflow's command line, its settings written to `config`: the one
// place that knows the workflow's settings and how Snakemake is started.
// `bin` is a build-tree layout of the programs (bin/merger/Quorlan ...),
// which the workflow's steps expect.
std::vector<std::string> WorkflowCommand(const std::string& snakemake, const std::string& folder, const ChainPlan& plan,
                                         const std::string& bin, const std::string& run, const std::string& config)
{
    std::ofstream f(config);
    f << "{\"input\": [";
    for (std::size_t k = 0; k < plan.inputs.size(); ++k) f << (k ? ", " : "") << Json(plan.inputs[k].path);
    f << "], \"shards\": " << plan.shards << ", \"variant\": " << Json(NamesOf(plan.variant).word)
      << ", \"budget\": " << (plan.budget.empty() ? "32768" : plan.budget)
      << ", \"precision\": " << (plan.precision.empty() ? "0" : plan.precision) << ", \"up\": " << Json(plan.up)
      << ", \"crs\": " << Json(plan.crs) << ", \"bin\": " << Json(bin);
    if (plan.shifted) {
        char xyz[96];
        std::snprintf(xyz, sizeof xyz, "[%.17g, %.17g, %.17g]", plan.shift[0], plan.shift[1], plan.shift[2]);
        f << ", \"shift\": " << xyz;
    }
    f << "}\n";
    const unsigned cores = plan.threads > 0 ? static_cast<unsigned>(plan.threads) : std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> argv = {snakemake, "-s", folder + "/workflow/Snakefile", "--directory", run, "--cores",
                                     std::to_string(cores), "--configfile", config, "--rerun-incomplete"};
    // The workflow removes each step's output once the next has it; kept
    // intermediates are asked for.
    if (plan.keep) argv.push_back("--notemp");
    return argv;
}

// Links the programs the workflow runs into the build-tree layout it expects.
bool ProgramTree(const std::string& bin, ChainVariant variant, ChainFailure& failure)
{
    const std::string suffix = NamesOf(variant).suffix;
    const std::pair<std::string, std::string> programs[] = {
        {"splitter", "plysplit"}, {"merger", "Quorlan"},  {"builder", "Brantle" + suffix},
        {"indexer", "Morvane" + suffix}, {"tiles", "octtiles"}, {"tiles", "octjoin"}};
    for (const auto& [folder, name] : programs) {
        std::string path;
        std::error_code ec;
        fs::create_directories(bin + "/" + folder, ec);
        if (!FindProgram(name, path, failure.what)) return false;
        fs::create_symlink(path, bin + "/" + folder + "/" + name, ec);
        if (ec) {
            failure.what = "cannot link " + name + " into " + bin + ": " + ec.message();
            return false;
        }
    }
    return true;
}

// Moves the joined tileset's own files out of the run folder into `out`,
// keeping their relative paths: tileset.json, root.glb and each shard's
// tiles/tiles folder (empty shards, which the root leaves out, stay).
bool Gather(const std::string& run, const std::string& out, ChainFailure& failure)
{
    std::error_code ec;
    fs::create_directories(out, ec);
    std::vector<std::pair<fs::path, fs::path>> moves = {{run + "/tileset.json", out + "/tileset.json"},
                                                        {run + "/root.glb", out + "/root.glb"}};
    for (const auto& shard : fs::directory_iterator(run + "/shards", ec)) {
        const fs::path tiles = shard.path() / "tiles" / "tiles";
        if (fs::is_regular_file(tiles / "tileset.json"))
            moves.push_back({tiles, fs::path(out) / "shards" / shard.path().filename() / "tiles" / "tiles"});
    }
    for (const auto& [from, to] : moves) {
        fs::create_directories(to.parent_path(), ec);
        fs::rename(from, to, ec);
        if (ec) {
            failure.stage = "meshtiles";
            failure.what = "cannot move " + from.string() + " to " + to.string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

// The whole text of a file; false when it cannot be read.
bool ReadText(const std::string& path, std::string& text)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream all;
    all << f.rdbuf();
    text = all.str();
    return static_cast<bool>(f);
}

// What the workflow's programs dropped of the inputs' triangles, from its
// logs in `run`: plysplit's plan counts the inputs' triangles, each shard's
// Quorlan, Morvane and octtiles log tell theirs. The line is left out ("")
// when a log is missing or does not tell its figure, rather than made up.
std::string DroppedInShards(const std::string& run, int shards)
{
    DroppedTriangles tally;
    std::string text;
    if (!ReadText(run + "/logs/split/plan.log", text)) return "";
    TallyText(text, tally);
    if (tally.inputTexts != 1) return "";
    for (int s = 0; s < shards; ++s) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.log", s);
        for (const char* step : {"quorlan", "morvane", "tiles"}) {
            if (!ReadText(run + "/logs/" + step + "/" + name, text)) return "";
            const int before = tally.tilings;
            TallyText(text, tally);
            // A shard without triangles passes an empty marker on instead of running octtiles.
            if (std::string(step) == "tiles" && tally.tilings == before && text.find("EMPTY passed on") == std::string::npos)
                return "";
        }
    }
    return DroppedLine(tally);
}

}  // namespace

bool RunShardWorkflow(const ChainPlan& plan, const std::string& scratch, std::FILE* log, ProgressDisplay& display,
                      std::vector<std::string>& summary, std::string& result, ChainFailure& failure)
{
    failure.stage = "meshtiles";
    std::string snakemake, probe;
    const std::string folder = WorkflowFolder();
    if (!InPath("snakemake", snakemake)) {
        failure.what = "--shards runs the Snakemake workflow, and no snakemake is on the PATH";
        return false;
    }
    if (folder.empty()) {
        failure.what = "the workflow (workflow/Snakefile) is neither in ../share/ beside meshtiles nor in the source tree";
        return false;
    }
    if (!FindProgram("octprobe", probe, failure.what) || !ProgramTree(scratch + "/bin", plan.variant, failure)) return false;

    Stage workflow;
    workflow.name = "workflow";
    workflow.subject = std::to_string(plan.shards) + " shards";
    workflow.argv = WorkflowCommand(snakemake, folder, plan, scratch + "/bin", scratch + "/run", scratch + "/workflow-config.json");
    workflow.progress = ProgressSource::WorkflowSteps;
    double bytes = 0;
    for (const ChainInput& in : plan.inputs) bytes += in.bytes;
    workflow.work = bytes / 1e6;
    workflow.unit = "MB/s";
    StageResult r = RunStage(workflow, scratch, log, display);
    if (!Verdict(workflow, r, 0, display, failure)) return false;

    Stage check;
    check.name = "check";
    check.subject = "tileset.json";
    check.argv = {probe, "check", scratch + "/run/tileset.json"};
    r = RunStage(check, scratch, log, display);
    if (!Verdict(check, r, 0, display, failure)) {
        if (r.end.status == 1) failure.what = "octprobe check found the joined tileset unsound";
        return false;
    }
    // octjoin's summary, told of OUTDIR rather than the run folder.
    std::ifstream join(scratch + "/run/logs/join.log");
    for (std::string line; std::getline(join, line);) {
        const std::size_t at = line.find(" -> ./tileset.json");
        summary.push_back(at == std::string::npos ? line : line.substr(0, at) + " -> " + plan.outdir + "/tileset.json");
    }
    if (const std::string dropped = DroppedInShards(scratch + "/run", plan.shards); !dropped.empty() && !summary.empty())
        summary.insert(summary.begin() + 1, dropped);
    result = scratch + "/tileset";
    return Gather(scratch + "/run", result, failure);
}
