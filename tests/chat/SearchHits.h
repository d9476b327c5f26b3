#pragma once

#include "chat/MessageSearch.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

// Every hit a scan hands over, in list order (newest first); cancelled, when given, is the
// scan's cancel flag.
inline std::vector<TSearchHit> hitsOf(const std::function<void(const TSearchSink&)>& run,
                                      const std::atomic<bool>* cancelled = nullptr)
{
    std::vector<TSearchHit> hits;
    TSearchSink sink;
    sink.cancelled = cancelled;
    sink.deliver = [&hits](std::vector<TSearchHit>&& batch) {
        hits.insert(hits.end(), batch.begin(), batch.end());
    };
    run(sink);
    std::sort(hits.begin(), hits.end(), searchHitBefore);
    return hits;
}
