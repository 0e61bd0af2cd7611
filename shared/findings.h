// What `check` found wrong: the first few violations in full, and how many
// there were in all. Nothing here prints.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct Finding {
    std::int32_t node;    //!< node the fault lies in; -1 for a whole file
    std::int64_t record;  //!< record within the node's run; -1 when none
    std::string what;
};

class Findings {
public:
    explicit Findings(std::size_t keep = 20) : keep_(keep) {}

    // Notes a violation; only the first `keep` are formatted and kept.
    __attribute__((format(printf, 4, 5))) void Add(std::int32_t node, std::int64_t record, const char* format, ...)
    {
        ++total_;
        if (kept_.size() >= keep_) return;
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        kept_.push_back({node, record, text});
    }

    // Adds what `later` found after what this one found, as if one had
    // noted both in turn.
    void Merge(const Findings& later)
    {
        total_ += later.total_;
        for (const Finding& f : later.kept_)
            if (kept_.size() < keep_) kept_.push_back(f);
    }

    std::size_t Keep() const { return keep_; }
    std::int64_t Total() const { return total_; }
    bool Sound() const { return total_ == 0; }
    const std::vector<Finding>& Kept() const { return kept_; }

private:
    std::size_t keep_;
    std::int64_t total_ = 0;
    std::vector<Finding> kept_;
};
