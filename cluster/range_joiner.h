// Joins the clusters of ranges clustered apart into those of the whole stream, and puts them in
// order. Ranges come in time order. A cluster of one range that joined a seed is one with the
// cluster of that seed's hit in the range before; one that holds a tail hit may go on in the
// range after. Such parts are joined in a union-find; a group of them is finished once none of
// its parts holds a tail hit of the last range taken. A cluster goes out in the range of its
// earliest hit, and a range goes out once no open group began in it or before.
#pragma once

#include "cluster/cluster.h"
#include "cluster/range_clusterer.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace brix::cluster {

class RangeJoiner {
public:
    // Takes the clusters of the next range (job's seeds are the tail of the range taken before,
    // or none), its whole clusters swapped out of it, and appends to out those that are
    // finished and in order.
    void add(RangeJob& job, std::vector<Cluster>& out);
    // The stream has ended: appends every cluster left.
    void finish(std::vector<Cluster>& out);

private:
    struct Part {
        ClusterSums sums;
        std::uint64_t home;  // the range of its earliest hit
        std::uint32_t parent;
    };
    struct Waiting {
        std::vector<Cluster> clusters;  // whole ones, in order
        std::vector<Cluster> joined;    // of groups of parts
    };
    std::uint32_t find(std::uint32_t part);
    void unite(std::uint32_t a, std::uint32_t b);
    // Keeps the roots marked in open_ as the only parts, at the places remap_ tells; the
    // others are finished.
    void settle();
    void release(std::vector<Cluster>& out);

    std::vector<Part> parts_;  // the open groups, one part each, then the parts being joined
    std::vector<Part> kept_;
    std::vector<std::uint32_t> tailParts_;  // per tail hit of the last range: its group
    std::vector<std::uint32_t> remap_;
    std::vector<bool> open_;
    std::deque<Waiting> waiting_;              // ranges firstWaiting_ on, not yet out
    std::vector<std::vector<Cluster>> spare_;  // handed back to the jobs, to be filled again
    std::uint64_t firstWaiting_ = 0;
    std::uint64_t ranges_ = 0;
};

}  // namespace brix::cluster
