// Hash tables keyed by exact values, reused from leaf to leaf without
// allocating once they have grown: positions to numbers, and the set of
// sorted vertex-number triples of the triangles a leaf keeps.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "shared/box3.h"

namespace detail {

inline std::uint32_t Bits(float f)
{
    f += 0.0f;  // -0 becomes +0: the two are one position
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

inline std::uint64_t Mix(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

// Slots for at least `entries` entries at most half full.
inline std::size_t CapacityFor(std::size_t entries)
{
    std::size_t c = 16;
    while (c < 2 * entries) c *= 2;
    return c;
}

}  // namespace detail

// Positions to non-negative or -1 values. Two positions are one key when x, y
// and z compare equal as floats: +0 and -0 match, and a position with a NaN
// coordinate matches nothing, not even itself.
class PositionMap {
public:
    // Empties the map and makes room for `entries` insertions.
    void Reset(std::size_t entries)
    {
        const std::size_t capacity = detail::CapacityFor(entries);
        slots_.assign(capacity, Slot{});  // keeps the storage of earlier leaves
        mask_ = capacity - 1;
        size_ = 0;
    }

    // The value of p, or `value` after storing it for p when p is absent.
    // A position with a NaN coordinate is never stored.
    std::int32_t FindOrInsert(const Point3& p, std::int32_t value)
    {
        if (p.x != p.x || p.y != p.y || p.z != p.z) return value;
        if (2 * (size_ + 1) > mask_ + 1) Grow();
        for (std::size_t i = Hash(p) & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.value == Empty) {
                s.p = p;
                s.value = value;
                ++size_;
                return value;
            }
            if (s.p.x == p.x && s.p.y == p.y && s.p.z == p.z) return s.value;
        }
    }

    // The value of p, or `absent`.
    std::int32_t Find(const Point3& p, std::int32_t absent) const
    {
        for (std::size_t i = Hash(p) & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.value == Empty) return absent;
            if (s.p.x == p.x && s.p.y == p.y && s.p.z == p.z) return s.value;
        }
    }

private:
    static constexpr std::int32_t Empty = INT32_MIN;
    struct Slot {
        Point3 p{0.0f, 0.0f, 0.0f};
        std::int32_t value = Empty;
    };

    static std::size_t Hash(const Point3& p)
    {
        const std::uint64_t h = (detail::Bits(p.x) * 0x9E3779B97F4A7C15ull) ^ (detail::Bits(p.y) * 0xC2B2AE3D27D4EB4Full) ^
                                (detail::Bits(p.z) * 0x165667B19E3779F9ull);
        return static_cast<std::size_t>(detail::Mix(h));
    }

    void Grow()
    {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        size_ = 0;
        for (const Slot& s : old)
            if (s.value != Empty) FindOrInsert(s.p, s.value);
    }

    std::vector<Slot> slots_ = std::vector<Slot>(16);
    std::size_t mask_ = 15;
    std::size_t size_ = 0;
};

// A set of ascending vertex-number triples.
class TripleSet {
public:
    void Reset(std::size_t entries)
    {
        const std::size_t capacity = detail::CapacityFor(entries);
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
    }

    // True when the triple was not in the set; it is then added. Make room
    // with Reset for every triple that will be inserted.
    bool Insert(std::int32_t a, std::int32_t b, std::int32_t c)
    {
        const std::uint64_t h = detail::Mix((static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32 |
                                             static_cast<std::uint32_t>(b)) ^
                                            static_cast<std::uint64_t>(static_cast<std::uint32_t>(c)) * 0x9E3779B97F4A7C15ull);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (!s.used) {
                s = {a, b, c, true};
                return true;
            }
            if (s.a == a && s.b == b && s.c == c) return false;
        }
    }

private:
    struct Slot {
        std::int32_t a = 0, b = 0, c = 0;
        bool used = false;
    };
    std::vector<Slot> slots_ = std::vector<Slot>(16);
    std::size_t mask_ = 15;
};
