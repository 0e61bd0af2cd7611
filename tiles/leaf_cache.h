// A small cache of per-leaf arrays. Leaves are visited in node order, and a
// leaf's neighbours are mostly the neighbours of the leaf before it, so
// keeping the last few dozen leaves' records saves reading each leaf again
// for every neighbour that needs it. The cache holds a fixed number of
// leaves (more only while one step uses more at once), whatever the mesh size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

template <typename T>
class LeafCache {
public:
    struct Entry {
        std::int32_t leaf = -1;
        std::vector<T> data;
        bool dirty = false;        //!< changed since it was loaded; the owner writes it back
        std::uint64_t lastUse = 0;
    };

    explicit LeafCache(std::size_t capacity) : capacity_(capacity) {}

    // Starts a step: entries used from now on stay until the next step.
    void NextStep() { ++step_; }

    // The leaf's entry, or null when it is not cached.
    Entry* Find(std::int32_t leaf)
    {
        for (auto& e : entries_)
            if (e->leaf == leaf) {
                e->lastUse = step_;
                return e.get();
            }
        return nullptr;
    }

    // A fresh entry for the leaf, taking the place of the least recently used
    // one that the current step does not use; `evicted` receives that entry
    // first (to write it back when dirty).
    template <typename Evict>
    Entry* Add(std::int32_t leaf, Evict&& evicted)
    {
        Entry* slot = nullptr;
        if (entries_.size() < capacity_) {
            entries_.push_back(std::make_unique<Entry>());
            slot = entries_.back().get();
        } else {
            for (auto& e : entries_)
                if (e->lastUse < step_ && (!slot || e->lastUse < slot->lastUse)) slot = e.get();
            if (!slot) {
                entries_.push_back(std::make_unique<Entry>());
                slot = entries_.back().get();
            } else if (!evicted(*slot)) {
                return nullptr;
            }
        }
        slot->leaf = leaf;
        slot->dirty = false;
        slot->lastUse = step_;
        return slot;
    }

    std::vector<std::unique_ptr<Entry>>& Entries() { return entries_; }

private:
    std::size_t capacity_;
    std::uint64_t step_ = 1;
    std::vector<std::unique_ptr<Entry>> entries_;
};
