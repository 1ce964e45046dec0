/*
 * Files hits by time into ranges of equal width, has worker threads cluster them, and joins the
 * results in the order the ranges were handed on. Feed finds a hit's range through rangeOf; once
 * newest has moved far enough, handOnBefore and handOn queue complete ranges for work, and
 * joinDone passes the clustered ones to the joiner. The mutex guards inFlight_, queue_ and
 * stopping_; open ranges, joiner and finished clusters belong to the calling thread.
 */
#include "cluster/parallel_clusterer.h"

#include "cluster/raw_hit.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include <immintrin.h>

namespace brix::cluster {

namespace {

// Few enough open ranges that each costs little, however wide the disorder bound.
constexpr std::int64_t kMaxOpenRanges = 4096;
// A hit's offset in its range is held in the 30 bits BufferedHit keeps of its time.
constexpr unsigned kMaxRangeShift = 30;

// Ranges wider than the window, so that neighbours lie in one range or two that follow each
// other, and wide enough that the disorder bound spans few of them.
unsigned rangeShiftFor(const ClusterSettings& settings, unsigned wanted) {
    // bit_width gives the smallest shift whose range is wider than the window: 1000 gives 10, a
    // range of 1024, while 1024 gives 11. The loop below only widens it further.
    unsigned shift = std::max(
        std::min(wanted, kMaxRangeShift),
        static_cast<unsigned>(std::bit_width(static_cast<std::uint64_t>(settings.window))));
    while ((settings.maxDisorder >> shift) + 3 > kMaxOpenRanges) ++shift;
    if (shift > kMaxRangeShift)
        throw std::invalid_argument(
            "the time window must be below 2^30 units (about 1.68 s) to cluster on threads");
    return shift;
}

}  // namespace

// A power of two of slots lets a key be masked to its slot: maxDisorder 1,000,000 at shift 16
// gives 15 + 3, rounded up to 32. That covers the keys open at once, so no two share a slot.
// shift_ must stay declared before keyMask_, and keyMask_ before open_.
ParallelClusterer::ParallelClusterer(const ClusterSettings& settings, unsigned threads,
                                     unsigned rangeShift)
    : settings_(checkedSettings(settings)),
      pixels_(settings.width * settings.height),
      shift_(rangeShiftFor(settings, rangeShift)),
      keyMask_(static_cast<std::int64_t>(std::bit_ceil(
                   static_cast<std::uint64_t>((settings.maxDisorder >> shift_) + 3))) -
               1),
      maxInFlight_(4 * std::size_t{std::max(threads, 1u)}),
      open_(static_cast<std::size_t>(keyMask_ + 1)) {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        threads_.emplace_back(&ParallelClusterer::work, this,
                              std::make_unique<RangeClusterer>(settings_, rangeSpan()));
}

// Ranges still queued are abandoned, and a thread completes at most the one it is on, so without a
// flush their clusters are lost.
ParallelClusterer::~ParallelClusterer() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

// The pointer from queue_ stays valid outside the lock: adding or removing at a deque's ends moves
// no other element, and joinDone pops an entry only once it is done. Setting done under the lock
// also publishes the job's results.
void ParallelClusterer::work(std::unique_ptr<RangeClusterer> clusterer) {
    for (;;) {
        InFlight* range = nullptr;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            range = queue_.front();
            queue_.pop_front();
        }
        clusterer->cluster(*range->job);
        {
            const std::lock_guard lock(mutex_);
            range->done = true;
        }
        done_.notify_all();
    }
}

void ParallelClusterer::start(std::int64_t time) {
    started_ = true;
    newest_ = time;
    frontKey_ = (time - settings_.maxDisorder) >> shift_;
    // Matches no range's predecessor, so a run's first range gets no seeds from the run before.
    lastKey_ = INT64_MIN;
}

RangeJob& ParallelClusterer::rangeOf(std::int64_t key) {
    std::unique_ptr<RangeJob>& range = open_[static_cast<std::size_t>(key & keyMask_)];
    if (!range) [[unlikely]] {
        if (spare_.empty()) {
            range = std::make_unique<RangeJob>();
        } else {
            range = std::move(spare_.back());
            spare_.pop_back();
        }
        // Feed writes through data() as far as size(), so a reused vector is opened up to all its
        // storage; filled tells how much of it holds hits.
        range->hits.resize(range->hits.capacity());
        range->filled = 0;
        range->run = run_;
        range->start = key * rangeSpan();
        ++openJobs_;
    }
    return *range;
}

void ParallelClusterer::handOnBefore(std::int64_t limit) {
    const std::int64_t limitKey = limit >> shift_;
    while (frontKey_ < limitKey) {
        if (openJobs_ == 0) {
            frontKey_ = limitKey;
            break;
        }
        handOn(frontKey_++);
    }
}

void ParallelClusterer::handOn(std::int64_t key) {
    std::unique_ptr<RangeJob>& slot = open_[static_cast<std::size_t>(key & keyMask_)];
    // lastKey_ is left alone, so the range after an empty one gets no seeds: the empty one is
    // wider than the window, and no neighbours reach across it.
    if (!slot) return;
    std::unique_ptr<RangeJob> range = std::move(slot);
    --openJobs_;
    range->hits.resize(range->filled);
    // Its hits were written past the cache: they reach memory before the range is handed on.
    _mm_sfence();
    // Its seeds are the tail of the range before, when that one held hits.
    if (lastKey_ == key - 1)
        range->seeds.swap(lastTail_);
    else
        range->seeds.clear();
    lastTail_ = range->tail;
    lastKey_ = key;
    {
        const std::lock_guard lock(mutex_);
        inFlight_.push_back({std::move(range), false});
        queue_.push_back(&inFlight_.back());
    }
    work_.notify_one();
    joinDone(maxInFlight_);
}

// Takes ranges from the front only, even when later ones are done first, since the joiner needs
// them in order. With 2 threads maxInFlight_ is 8, so a ninth range makes the caller wait if the
// oldest is not done.
void ParallelClusterer::joinDone(std::size_t pending) {
    for (;;) {
        std::unique_ptr<RangeJob> range;
        {
            std::unique_lock lock(mutex_);
            if (inFlight_.empty()) return;
            if (!inFlight_.front().done) {
                if (inFlight_.size() <= pending) return;
                done_.wait(lock, [this] { return inFlight_.front().done; });
            }
            range = std::move(inFlight_.front().job);
            inFlight_.pop_front();
        }
        joiner_.add(*range, finished_);
        range->late.clear();
        range->tail.clear();
        spare_.push_back(std::move(range));
    }
}

void ParallelClusterer::feed(std::span<const qn::_RawTpx3Pixel> hits) {
    const std::size_t finishedBefore = finished_.size();
    const std::int64_t disorder = settings_.maxDisorder;
    const std::uint32_t pixels = pixels_;
    const std::int64_t span = rangeSpan();
    // A hit this far into its range or more lies within a window of the next one.
    const std::int64_t tailFrom = span - settings_.window;
    std::uint64_t dropped = 0;
    std::uint64_t late = 0;
    std::int64_t newest = newest_;
    // With span 65536, frontKey_ 2 and disorder 1000, the front range goes at time 197608. Before
    // a run starts, the minimum sends its first valid hit into the branch.
    std::int64_t handOnAt = started_ ? (frontKey_ + 1) * span + disorder : INT64_MIN;
    // Hits mostly fall in the range of the hit before.
    std::int64_t key = INT64_MIN;
    RangeJob* range = nullptr;
    for (const qn::_RawTpx3Pixel& pixel : hits) {
        const RawHit hit = rawHitOf(pixel);
        if ((pixel.toa >= kMaxCoarseTime) | (hit.index >= pixels)) [[unlikely]] {
            ++dropped;
            continue;
        }
        newest = std::max(newest, hit.time);
        if (newest >= handOnAt) [[unlikely]] {
            // Handed on per hit, not per feed, so that late hits meet the same state however
            // the stream is cut.
            if (started_) {
                handOnBefore(newest - disorder);
            } else {
                start(hit.time);
                // The maximum above may still be the last run's newest time, which must not carry
                // over.
                newest = newest_;
            }
            handOnAt = (frontKey_ + 1) * span + disorder;
            // The range remembered from the hit before may just have gone to a thread, so it is
            // looked up anew.
            key = INT64_MIN;
        }
        if (hit.time < newest - disorder) [[unlikely]] {
            ++late;
            if (hit.time >> shift_ < frontKey_) {
                rangeOf(frontKey_).late.push_back(hit);
                continue;
            }
        }
        if (hit.time >> shift_ != key) [[unlikely]] {
            key = hit.time >> shift_;
            range = &rangeOf(key);
        }
        const std::int64_t offset = hit.time & (span - 1);
        if (range->filled == range->hits.size()) [[unlikely]]
            range->hits.resize(std::max<std::size_t>(4096, 2 * range->hits.size()));
        _mm_stream_si64(reinterpret_cast<long long*>(range->hits.data() + range->filled++),
                        static_cast<long long>(BufferedHit::pack(static_cast<std::uint64_t>(offset),
                                                                 hit.index, hit.tot)));
        // Such a hit is kept twice: in hits to be clustered here, and in tail to seed the next
        // range.
        if (offset >= tailFrom) [[unlikely]]
            range->tail.push_back(hit);
    }
    newest_ = newest;
    joinDone(maxInFlight_);
    counts_.hits += hits.size() - dropped;
    counts_.droppedHits += dropped;
    counts_.lateHits += late;
    counts_.clusters += finished_.size() - finishedBefore;
}

void ParallelClusterer::flush() {
    const std::size_t finishedBefore = finished_.size();
    while (openJobs_ != 0) handOn(frontKey_++);
    // The joiner must have taken every range before finish closes the groups still open.
    joinDone(0);
    joiner_.finish(finished_);
    counts_.clusters += finished_.size() - finishedBefore;
    started_ = false;
    // A new number tells the range clusterers that their grid may hold hits of another run at any
    // time.
    ++run_;
}

}  // namespace brix::cluster
