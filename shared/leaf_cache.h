// A small cache of per-leaf arrays. Leaves are visited in node order, and a
// leaf's neighbours are mostly the neighbours of the leaf before it, so
// keeping the last few dozen leaves' records saves reading (and writing)
// each leaf again for every neighbour that needs it. The cache holds at most
// a number of leaves and of records, with one leaf more than the records
// while it is added (more only while one step uses more at once), whatever
// the mesh size and however large its leaves.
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

    LeafCache(std::size_t leaves, std::size_t records) : capacity_(leaves), records_(records) {}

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
        std::size_t held = 0;
        for (auto& e : entries_) held += e->data.capacity();
        Entry* slot = nullptr;
        if (entries_.size() < capacity_ && held < records_) {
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
            } else if (held > records_) {
                held -= slot->data.capacity();
                slot->data = std::vector<T>();  // over the limit: the room goes too
            }
            // Still over the limit (large leaves took the place of small
            // ones): the least recently used of the others go as well, but
            // never one the current step uses.
            while (held > records_) {
                auto victim = entries_.end();
                for (auto it = entries_.begin(); it != entries_.end(); ++it)
                    if (it->get() != slot && (*it)->lastUse < step_ &&
                        (victim == entries_.end() || (*it)->lastUse < (*victim)->lastUse))
                        victim = it;
                if (victim == entries_.end()) break;
                if (!evicted(**victim)) return nullptr;
                held -= (*victim)->data.capacity();
                entries_.erase(victim);
            }
        }
        slot->leaf = leaf;
        slot->dirty = false;
        slot->lastUse = step_;
        return slot;
    }

    std::vector<std::unique_ptr<Entry>>& Entries() { return entries_; }

private:
    std::size_t capacity_;  //!< most leaves
    std::size_t records_;   //!< most records, counting the room each leaf's array holds
    std::uint64_t step_ = 1;
    std::vector<std::unique_ptr<Entry>> entries_;
};
