// What a program of the chain prints, taken apart as it arrives. Whole lines
// are kept (the last ones, for a failure's message). Progress texts, those
// that '\r' ends or begins ("45.0% \r", octtiles' "\r\033[K... (36%) ..."),
// are not: the latest percentage is read from them, and the log gets at
// most one a second of them, each as a line of its own, and the last before
// a line, so that it shows where each pass ended.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class StageOutput {
public:
    // `log` (may be null) receives the thinned text.
    explicit StageOutput(std::FILE* log) : log_(log) {}

    // Takes the next bytes of standard output (`stream` 0) or standard
    // error (1), each stream parsed apart; `now` in seconds, from any fixed
    // start.
    void Feed(int stream, const std::string& bytes, double now);
    // Takes a text that stands on lines of its own (Snakemake's "3 of 9
    // steps (33%) done") as progress too.
    void ReadPercentFromLinesWith(const std::string& marker) { lineMarker_ = marker; }
    // Hands every whole line (no progress text) to `watch` as it comes: the
    // kept lines are only the last ones.
    void WatchLines(std::function<void(const std::string&)> watch) { watch_ = std::move(watch); }
    // The program has ended: the text after each stream's last line end
    // becomes a line.
    void Finish();

    // The latest percentage printed (0..100), or -1 before any.
    double Percent() const { return percent_; }
    // How many times the percentage has started again from near 0 (a new
    // pass of a program that counts each pass to 100%).
    int Restarts() const { return restarts_; }

    // What to show when the stage fails: its lines that begin with "Error",
    // "Failure" or "Warning" and the line before a usage text ("usage: ..."),
    // which names a usage error (the last 8), else its last 8 lines.
    std::vector<std::string> Message() const;
    const std::deque<std::string>& Lines() const { return lines_; }

private:
    void Piece(std::string piece, bool progress, double now);
    void TakePercent(const std::string& text);
    void Log(const std::string& text);

    std::FILE* log_;
    std::string partial_[2];        //!< per stream, the bytes after the last '\r' or '\n'
    bool afterReturn_[2] = {false, false};  //!< the partial text began right after a '\r'
    std::string pendingProgress_;  //!< the latest progress text not yet logged
    double lastLogged_ = -1e9;   //!< when a progress text last went to the log
    std::string lineMarker_;
    std::function<void(const std::string&)> watch_;
    double percent_ = -1;
    int restarts_ = 0;
    std::deque<std::string> lines_;  //!< the last lines, without line ends
};
