#include "meshtiles/stage_output.h"

#include <cstdlib>

namespace {

constexpr std::size_t KeptLines = 200;
constexpr std::size_t MessageLines = 8;

// The text without terminal control sequences (octtiles' "\033[K").
std::string Plain(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

void StageOutput::Feed(int stream, const std::string& bytes, double now)
{
    std::string& partial = partial_[stream];
    bool& afterReturn = afterReturn_[stream];
    for (const char c : bytes) {
        if (c != '\r' && c != '\n') {
            partial += c;
            continue;
        }
        // A text ended by '\r' is progress, one ended by '\n' a line; an
        // empty one after a '\r' ends a run of progress texts.
        if (!(partial.empty() && afterReturn)) Piece(partial, c == '\r', now);
        partial.clear();
        afterReturn = c == '\r';
    }
    // A progress text that waits for the next '\r' (octtiles rewrites its
    // line a second later) already tells the percentage.
    if (afterReturn && !partial.empty()) TakePercent(Plain(partial));
}

void StageOutput::Finish()
{
    for (int stream = 0; stream < 2; ++stream) {
        if (!partial_[stream].empty()) Piece(partial_[stream], afterReturn_[stream], 1e9);
        partial_[stream].clear();
    }
    if (!pendingProgress_.empty()) Log(pendingProgress_);
    pendingProgress_.clear();
}

void StageOutput::Piece(std::string piece, bool progress, double now)
{
    piece = Plain(piece);
    if (progress) {
        if (piece.find_first_not_of(' ') == std::string::npos) return;
        TakePercent(piece);
        pendingProgress_ = piece;
        if (now - lastLogged_ >= 1.0) {
            Log(pendingProgress_);
            pendingProgress_.clear();
            lastLogged_ = now;
        }
        return;
    }
    if (!pendingProgress_.empty()) Log(pendingProgress_);
    pendingProgress_.clear();
    Log(piece);
    if (!lineMarker_.empty() && piece.find(lineMarker_) != std::string::npos) TakePercent(piece);
    if (watch_) watch_(piece);
    lines_.push_back(piece);
    if (lines_.size() > KeptLines) lines_.pop_front();
}

void StageOutput::TakePercent(const std::string& text)
{
    // The number in front of the first '%' (spaces between allowed).
    const std::size_t sign = text.find('%');
    if (sign == std::string::npos) return;
    std::size_t end = sign;
    while (end > 0 && text[end - 1] == ' ') --end;
    std::size_t begin = end;
    while (begin > 0 && ((text[begin - 1] >= '0' && text[begin - 1] <= '9') || text[begin - 1] == '.')) --begin;
    if (begin == end) return;
    const double p = std::strtod(text.substr(begin, end - begin).c_str(), nullptr);
    if (p < 0 || p > 100) return;
    if (percent_ >= 0 && p < percent_ - 20) ++restarts_;
    percent_ = p;
}

void StageOutput::Log(const std::string& text)
{
    if (log_) std::fprintf(log_, "%s\n", text.c_str());
}

std::vector<std::string> StageOutput::Message() const
{
    std::vector<std::string> marked, last;
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        const std::string& line = lines_[k];
        if (StartsWith(line, "Error") || StartsWith(line, "Failure") || StartsWith(line, "Warning")) marked.push_back(line);
        // A usage error: "PROGRAM: what is wrong", then the usage text,
        // whose last lines would say nothing of it.
        if (k > 0 && StartsWith(line, "usage: ") && !StartsWith(lines_[k - 1], "usage: ") && !lines_[k - 1].empty())
            marked.push_back(lines_[k - 1]);
        if (line.find_first_not_of(' ') != std::string::npos) last.push_back(line);
    }
    std::vector<std::string>& chosen = marked.empty() ? last : marked;
    if (chosen.size() > MessageLines) chosen.erase(chosen.begin(), chosen.end() - MessageLines);
    return chosen;
}
