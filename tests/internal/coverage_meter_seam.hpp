// What the coverage meter's tests and benchmarks reach that no caller of the
// library can: a smaller store limit, another search, the room its arrays
// hold and the arrays themselves.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "core/coverage/meter.hpp"

namespace qv::core {

struct CoverageMeterTestSeam {
    static void set_store_limit(CoverageMeter &meter, std::size_t limit) { meter.store_limit_ = limit; }
    static void set_search(CoverageMeter &meter, AnyCoverageSearch search) {
        meter.search_ = std::move(search);
    }
    // The room every array holds, and the cache's length: what a failed
    // observation must leave as it was.
    static std::vector<std::size_t> room(const CoverageMeter &meter) {
        std::vector<std::size_t> room = {meter.representatives_.capacity(), meter.distance_cache_.size(),
                                         meter.distance_cache_.capacity(), meter.search_bytes()};
        for (const auto &list : meter.tier_members_) room.push_back(list.bytes());
        return room;
    }
    static std::vector<double> &representatives(CoverageMeter &meter) { return meter.representatives_; }
    static std::vector<DistanceCacheEntry> &distance_cache(CoverageMeter &meter) {
        return meter.distance_cache_;
    }
    static std::vector<MemberList> &tier_members(CoverageMeter &meter) {
        return meter.tier_members_;
    }
};

}  // namespace qv::core
