#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

// An allocator for the big hash tables of a catalog's load. A table of tens of megabytes
// looked up at random misses the processor's address translation cache (TLB) on almost every
// lookup with 4 KiB pages; in 2 MiB pages the whole table fits in it. Small tables come from
// the heap as usual. Debian's kernel gives huge pages to memory that asks for them
// (transparent_hugepage "madvise"); where it does not, this is plain anonymous memory.
template <typename T>
class HugePageAllocator
{
public:
    using value_type = T;

    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kThreshold)
            return static_cast<T*>(::operator new(bytes));
        // Aligned to a huge page, so none is lost at the ends.
        const std::size_t size = rounded(bytes);
        void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        char* start = static_cast<char*>(mapped);
        char* aligned = reinterpret_cast<char*>(
            (reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
        if (aligned > start)
            munmap(start, std::size_t(aligned - start));
        if (const std::size_t tail = kHugePage - std::size_t(aligned - start); tail > 0)
            munmap(aligned + size, tail);
        madvise(aligned, size, MADV_HUGEPAGE);
        return reinterpret_cast<T*>(aligned);
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kThreshold)
            ::operator delete(p);
        else
            munmap(p, rounded(bytes));
    }

    template <typename U>
    bool operator==(const HugePageAllocator<U>&) const noexcept
    {
        return true;
    }

private:
    static constexpr std::size_t kHugePage = std::size_t(2) << 20;
    static constexpr std::size_t kThreshold = std::size_t(4) << 20;
    static std::size_t rounded(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
};
