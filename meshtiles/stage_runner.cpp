/*
 * Runs one program as a stage and judges how it ended. RunStage starts the child in the stage's
 * folder and then loops. Each pass reads both streams into a StageOutput, checks StopRequested,
 * samples the fraction, rate and peak memory (partly from /proc), and redraws the display. When
 * the streams close, it waits for the child, flushes the output and fills a StageResult. Verdict
 * then turns that result into success, or into a ChainFailure, and prints the stage's final line.
 */
#include "meshtiles/stage_runner.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "meshtiles/stage_output.h"

// volatile sig_atomic_t lets a signal handler set it. It is read only between reads of the child's
// output, once per pass of RunStage's loop.
volatile std::sig_atomic_t StopRequested = 0;

namespace {

// A number from a /proc file's "Key: value" line; -1 when it cannot be read.
double ProcValue(const std::string& path, const std::string& key)
{
    // Once the process has gone, its /proc file cannot be opened and no line is read, so the
    // result is -1.
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + key.size(), nullptr);
    return -1;
}

double Fraction(const Stage& stage, const StageOutput& output, pid_t pid)
{
    switch (stage.progress) {
    case ProgressSource::InputBytes: {
        const double read = ProcValue("/proc/" + std::to_string(pid) + "/io", "rchar:");
        if (read < 0 || stage.inputBytes <= 0) return -1;
        // Capped at 0.99 so that only Verdict shows a stage as complete.
        return std::min(0.99, read / stage.inputBytes);
    }
    case ProgressSource::PrintedPercent:
        if (output.Percent() < 0) return -1;
        // Example: passes 3, one restart, 50% gives (1 + 0.5) / 3 = 0.5. Capping the restarts at
        // passes - 1 keeps extra restarts within the last pass.
        return std::min(0.99, (std::min(output.Restarts(), stage.passes - 1) + output.Percent() / 100.0) / stage.passes);
    case ProgressSource::WorkflowSteps: return output.Percent() < 0 ? -1 : std::min(0.99, output.Percent() / 100.0);
    default: return -1;
    }
}

std::string CommandLine(const std::vector<std::string>& argv)
{
    std::string line;
    // Joined with single spaces and no quoting, so the line is for the log only.
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
    return line;
}

}  // namespace

StageResult RunStage(const Stage& stage, const std::string& dir, std::FILE* log, ProgressDisplay& display)
{
    StageResult result;
    result.figures.name = stage.name;
    result.figures.subject = stage.subject;
    result.figures.unit = stage.unit;
    if (log) std::fprintf(log, "== %s: %s\n", stage.name.c_str(), CommandLine(stage.argv).c_str());

    const auto start = std::chrono::steady_clock::now();
    // Timed from before the child starts, so startup counts toward the stage's seconds.
    auto seconds = [&start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    ChildProcess child;
    // On a failed start, `started` stays false and nothing is shown.
    if (!child.Start(stage.argv, dir, stage.errorOnTerminal, result.why)) {
        if (log) std::fprintf(log, "== %s\n", result.why.c_str());
        return result;
    }
    result.started = true;
    StageOutput output(log);
    if (stage.progress == ProgressSource::WorkflowSteps) output.ReadPercentFromLinesWith(" steps (");
    if (stage.eachLine) output.WatchLines(stage.eachLine);
    const std::string status = "/proc/" + std::to_string(child.Pid()) + "/status";
    for (;;) {
        std::string out, err;
        // Bytes from the call that reports the streams closed are still fed before the loop
        // breaks.
        const bool open = child.Read(out, err, 200);
        const double now = seconds();
        output.Feed(0, out, now);
        output.Feed(1, err, now);
        // SIGTERM is sent once. The loop goes on reading until the child closes its streams.
        if (StopRequested && !result.interrupted) {
            result.interrupted = true;
            child.Signal(SIGTERM);
        }
        if (!open) break;
        StageFigures& f = result.figures;
        f.seconds = now;
        f.fraction = Fraction(stage, output, child.Pid());
        // Example: work 500 MB, fraction 0.2 at 10 s gives 500 × 0.2 / 10 = 10 MB/s.
        f.rate = f.fraction > 0 && stage.work > 0 && now > 0 ? stage.work * f.fraction / now : -1;
        const double peak = ProcValue(status, "VmHWM:");
        // The last positive sample is kept, so a failed read does not lower the peak.
        if (peak > 0) f.peakKiB = static_cast<std::int64_t>(peak);
        display.Show(f, now);
    }
    result.end = child.Wait();
    output.Finish();
    result.figures.seconds = seconds();
    // The peak reported at the child's end can be higher than the last /proc sample.
    result.figures.peakKiB = std::max(result.figures.peakKiB, result.end.peakKiB);
    result.message = output.Message();
    result.lines.assign(output.Lines().begin(), output.Lines().end());
    if (log) {
        std::fprintf(log, "== %s ended with status %d after %.2f s, peak %lld KiB\n", stage.name.c_str(), result.end.status,
                     result.figures.seconds, static_cast<long long>(result.figures.peakKiB));
        std::fflush(log);
    }
    return result;
}

bool Verdict(const Stage& stage, StageResult& result, int expected, ProgressDisplay& display, ChainFailure& failure)
{
    StageFigures& f = result.figures;
    const bool ok = result.started && !result.interrupted && !result.end.signalled && result.end.status == expected;
    if (ok) {
        // Stages with no progress source keep their fraction unknown even on success.
        if (stage.progress != ProgressSource::None) f.fraction = 1;
        f.rate = stage.work > 0 && f.seconds > 0 ? stage.work / f.seconds : -1;
    }
    // A stage that never started has no line to finish.
    if (result.started) display.Done(f);
    if (ok) return true;
    failure.stage = stage.name;
    failure.lines = result.message;
    failure.interrupted = result.interrupted;
    if (!result.started)
        failure.what = result.why;
    else if (result.interrupted)
        failure.what = stage.name + " was stopped";
    else if (result.end.signalled)
        failure.what = stage.name + " was killed by signal " + std::to_string(result.end.status - 128);
    else
        failure.what = stage.name + " ended with status " + std::to_string(result.end.status);
    return false;
}
