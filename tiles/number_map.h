// Vertex numbers to local indices: an open-addressing table sized once for
// the keys it will hold. The meshes join a few hundred thousand numbers per
// tile, where a node-based map spends its time allocating.
#pragma once

#include <cstdint>
#include <vector>

class NumberMap {
public:
    // Empties the table and makes room for `keys` numbers.
    void Reset(std::size_t keys)
    {
        std::size_t size = 16;
        while (size < 2 * keys) size *= 2;
        slots_.assign(size, Slot{Empty, 0});
        mask_ = size - 1;
    }

    // The index stored for x, storing `index` first when x is new; `added`
    // says which. The table must have room (see Reset).
    std::uint32_t Insert(std::int32_t x, std::uint32_t index, bool& added)
    {
        std::size_t s = (static_cast<std::uint32_t>(x) * 0x9E3779B1u) & mask_;
        for (;;) {
            Slot& slot = slots_[s];
            if (slot.key == x) {
                added = false;
                return slot.index;
            }
            if (slot.key == Empty) {
                slot = Slot{x, index};
                added = true;
                return index;
            }
            s = (s + 1) & mask_;
        }
    }

private:
    // Vertex numbers are never negative.
    static constexpr std::int32_t Empty = -1;
    struct Slot {
        std::int32_t key;
        std::uint32_t index;
    };
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};
