// One line per stage on standard output: the stage's name, what it works on,
// how far it is (where that can be known), its rate, the time it has taken
// and its peak memory. On a terminal the line is rewritten in place while
// the stage runs (a few times a second) and stays once it ends; anywhere
// else only the finished line is printed, one plain line per stage.
#pragma once

#include <cstdint>
#include <string>

struct StageFigures {
    std::string name;          //!< "Quorlan", "octtiles" ...
    std::string subject;       //!< what it works on: "scan.ply", "mesh.oct" ...
    double fraction = -1;      //!< 0..1, or -1 when it cannot be known
    double seconds = 0;        //!< since the stage started
    double rate = -1;          //!< in `unit`, or -1 when unknown
    const char* unit = "";     //!< "MB/s", "M triangles/s"
    std::int64_t peakKiB = 0;  //!< largest resident size so far
};

// The line, without a line end.
std::string StageLine(const StageFigures& f);

class ProgressDisplay {
public:
    // `terminal`: standard output is a terminal.
    explicit ProgressDisplay(bool terminal) : terminal_(terminal) {}

    // While the stage runs: rewrites the line on a terminal, at most five
    // times a second; nothing otherwise.
    void Show(const StageFigures& f, double now);
    // The stage's final line.
    void Done(const StageFigures& f);
    // A line of text of its own (the progress line, if any, is erased first).
    void Note(const std::string& text);

private:
    void Erase();

    bool terminal_;
    bool shown_ = false;       //!< a progress line stands unfinished
    double lastShown_ = -1e9;
};
