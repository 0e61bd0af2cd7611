#include "tiles/tile_progress.h"

#include <unistd.h>

#include <cstdio>

TileProgress::TileProgress(std::int64_t total, std::FILE* out)
    : total_(total), out_(out), terminal_(::isatty(::fileno(out)) == 1), start_(std::chrono::steady_clock::now()), last_(start_)
{
}

void TileProgress::NodeDone()
{
    const std::int64_t done = ++done_;
    if (!terminal_) return;
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::seconds(1)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::fprintf(out_, "\r\033[Kocttiles: %lld of %lld nodes (%.0f%%), %.0f nodes/s, %.1f s", static_cast<long long>(done),
                 static_cast<long long>(total_), total_ > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total_) : 100.0,
                 static_cast<double>(done) / seconds, seconds);
    std::fflush(out_);
    printed_ = true;
}

void TileProgress::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!printed_) return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    printed_ = false;
}
