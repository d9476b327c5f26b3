#pragma once

#include "util/HugePages.h"

#include <QtGlobal>

#include <vector>

// A slot of the open-addressing hash tables that index a catalog's records and tree nodes: the
// hash of the entry's text, so that most probes need not visit the entry, and the entry
// (0 for a free slot; what else it means is the table's own).
struct THashSlot
{
    quint32 hash;
    quint32 entry;
};
using THashSlots = std::vector<THashSlot, HugePageAllocator<THashSlot>>;

// The slots for count entries: a power of two, at least twice count, so that probes stay short.
inline size_t slotsFor(size_t count)
{
    size_t size = 1024;
    while (size < count * 2)
        size *= 2;
    return size;
}

// The entries of table in a new table of size slots, a power of two, by linear probing.
inline THashSlots rehashedSlots(const THashSlots& table, size_t size)
{
    THashSlots result(size, THashSlot{0, 0});
    const size_t mask = size - 1;
    for (const THashSlot& slot : table) {
        if (slot.entry == 0)
            continue;
        size_t i = slot.hash & mask;
        while (result[i].entry != 0)
            i = (i + 1) & mask;
        result[i] = slot;
    }
    return result;
}
