// The portable form of the consensus sums: the twin of the vector forms in
// consensus_sse2.hpp and consensus_avx2.hpp, which use it for the elements
// past their last full step. test_consensus_paths holds every form equal.
#pragma once

#include <cstddef>
#include <utility>

#include "core/numeric.hpp"

namespace qv::core::detail {

// y[k] = y[k] + clean(rows[q][k]) * weights[q] for q = 0 .. N-1 in turn,
// for every k in [from, n), one element at a time.
template <std::size_t... Q>
void accumulate_from(std::size_t from, double *y, const double *const *rows, const double *weights,
                     std::size_t n, std::index_sequence<Q...>) {
    const double *const t[] = {rows[Q]...};
    const double w[] = {weights[Q]...};
    for (std::size_t k = from; k < n; ++k) {
        double sum = y[k];
        ((sum = sum + clean(t[Q][k]) * w[Q]), ...);
        y[k] = sum;
    }
}

// How far ahead of its loads a vector path asks for each source's elements
// (2 KiB). With several rows of a large matrix read side by side, the
// processor's own prefetcher loses each row at every page boundary and the
// loads wait on memory; asked for this far ahead, they rarely do. One
// request per source covers a 64-byte line: eight elements.
constexpr std::size_t kPrefetchAhead = 256;
constexpr std::size_t kPrefetchLine = 8;

// The portable form of accumulate: one element at a time, in plain C++.
template <std::size_t... Q>
void accumulate_portable(double *y, const double *const *rows, const double *weights, std::size_t n,
                         std::index_sequence<Q...> sources) {
    accumulate_from(0, y, rows, weights, n, sources);
}

}  // namespace qv::core::detail
