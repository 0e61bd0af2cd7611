/*
 * Draws the stage lines. Show redraws one line in place, only on a terminal and at most every 0.2
 * s. Done and Note erase that line first and print a lasting one, so notes never mix with a
 * half-drawn progress line.
 */
#include "meshtiles/progress_display.h"

#include <cstdio>

std::string StageLine(const StageFigures& f)
{
    char percent[16] = "    ", rate[40] = "", memory[32] = "";
    // A negative fraction leaves four blanks, so the columns stay aligned; the peak is rounded up,
    // so 1025 KiB shows as 2 MiB.
    if (f.fraction >= 0) std::snprintf(percent, sizeof percent, "%3.0f%%", f.fraction * 100.0);
    if (f.rate >= 0) std::snprintf(rate, sizeof rate, "%.1f %s", f.rate, f.unit);
    if (f.peakKiB > 0) std::snprintf(memory, sizeof memory, "%lld MiB peak", static_cast<long long>((f.peakKiB + 1023) / 1024));
    char line[512];
    std::snprintf(line, sizeof line, "  %-12s %-20s %s  %19s  %7.2f s  %s", f.name.c_str(), f.subject.c_str(), percent, rate,
                  f.seconds, memory);
    return line;
}

void ProgressDisplay::Show(const StageFigures& f, double now)
{
    if (!terminal_ || now - lastShown_ < 0.2) return;
    lastShown_ = now;
    std::printf("\r\033[K%s", StageLine(f).c_str());
    std::fflush(stdout);
    shown_ = true;
}

void ProgressDisplay::Done(const StageFigures& f)
{
    Erase();
    std::printf("%s\n", StageLine(f).c_str());
    std::fflush(stdout);
    // Reset so the next stage's first Show draws at once.
    lastShown_ = -1e9;
}

void ProgressDisplay::Note(const std::string& text)
{
    Erase();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void ProgressDisplay::Erase()
{
    // Erase only when a progress line is on screen, so a line already printed is not wiped.
    if (!shown_) return;
    std::printf("\r\033[K");
    shown_ = false;
}
