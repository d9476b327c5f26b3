#pragma once

// Asks the processor to start loading the cache line at p, for a lookup a little later.
// GCC takes a function whose only effect is a prefetch for one without side effects and drops
// the calls to it; the empty asm statement keeps it.
inline void prefetchLine(const void* p)
{
    __builtin_prefetch(p);
    asm volatile("");
}
