/*
 * Fills the page cache behind VertexPages::Record: Open sizes the pages and slots and marks every
 * page as absent, and Load, which Record calls on a miss, uses the clock hand to pick a slot and
 * reads the page into it.
 */
#include "splitter/vertex_pages.h"

#include <algorithm>

#include "shared/file_io.h"

void VertexPages::Open(int fd, std::int64_t start, std::int64_t count, std::size_t record, std::size_t budgetBytes)
{
    fd_ = fd;
    start_ = start;
    count_ = count;
    record_ = std::max<std::size_t>(record, 1);
    // For 36-byte records a page holds 65536 / 36 = 1820 records (65520 bytes); a record over 64
    // KiB still gets one record per page.
    perPage_ = std::max<std::int64_t>(1, static_cast<std::int64_t>((64 * 1024) / record_));
    pageBytes_ = static_cast<std::size_t>(perPage_) * record_;
    const std::size_t pages = static_cast<std::size_t>((count + perPage_ - 1) / perPage_);
    // For 5000 records there are 3 pages, so a 1 MiB budget (16 pages) gives 3 slots; a budget
    // smaller than one page still gives one slot.
    const std::size_t slots = std::max<std::size_t>(1, std::min(pages, budgetBytes / pageBytes_));
    slotOf_.assign(pages, -1);
    pageIn_.assign(slots, -1);
    used_.assign(slots, 0);
    data_.assign(slots * pageBytes_, 0);
    hand_ = 0;
}

// Clock replacement: the hand passes over pages looked at since its last
// round (clearing their mark) and takes the first that was not.
std::int32_t VertexPages::Load(std::size_t page)
{
    while (used_[hand_]) {
        used_[hand_] = 0;
        hand_ = (hand_ + 1) % used_.size();
    }
    const std::size_t slot = hand_;
    hand_ = (hand_ + 1) % used_.size();
    // Unmaps the evicted page, and the slot is marked empty before the read, so after a failed
    // read no page claims the slot's partly overwritten bytes.
    if (pageIn_[slot] >= 0) slotOf_[static_cast<std::size_t>(pageIn_[slot])] = -1;
    pageIn_[slot] = -1;
    const std::int64_t first = static_cast<std::int64_t>(page) * perPage_;
    // The last page may be short: with 5000 records, page 2 starts at 3640 and holds only 1360.
    const std::size_t bytes = static_cast<std::size_t>(std::min(perPage_, count_ - first)) * record_;
    const off_t at = static_cast<off_t>(start_ + first * static_cast<std::int64_t>(record_));
    if (PReadFull(fd_, data_.data() + slot * pageBytes_, bytes, at) != bytes) return -1;
    pageIn_[slot] = static_cast<std::int64_t>(page);
    slotOf_[page] = static_cast<std::int32_t>(slot);
    return static_cast<std::int32_t>(slot);
}
