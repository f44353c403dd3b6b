#include "worksheet/cell_lanes.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "worksheet/records.h"

namespace keldy::worksheet {
namespace {

// A worker's stack: the cell pass goes a few calls deep and holds no large buffers there.
constexpr std::size_t kLaneStack = 256u << 10;
// Below this much kept text the threads cost more than they save.
constexpr std::size_t kSmallestSpread = 1u << 20;
// The fewest rows a lane takes.
constexpr std::size_t kFewestRows = 64;
// What the main thread's writing of one other band's cells costs it, in parts of
// kWholeBand of making them.
constexpr std::size_t kWritingShare = kWholeBand / 4;

static_assert(kLaneBlock >= kLongestRecord);

}  // namespace

LanePlan lanes_for(std::size_t asked, std::size_t rows, std::size_t bytes) {
  std::size_t lanes = asked;
  if (lanes == 0) {
    if (bytes < kSmallestSpread) return {};
    const std::size_t processors = platform::processors_available();
    lanes = std::min(processors, kMostLanes + 1);
    lanes = std::min(lanes, std::max<std::size_t>(1, rows / kFewestRows));
  }
  lanes = std::max<std::size_t>(1, std::min(lanes, rows));
  // The main thread writes every other band's cells besides making its own: the more
  // bands, the smaller its own, and none once the writing is about a processor's work.
  const std::size_t writing = (lanes - 1) * kWritingShare;
  const std::size_t first = writing < kWholeBand ? kWholeBand - writing : 0;
  if (first == 0) lanes = std::min(lanes - 1, kMostLanes);
  return {lanes, first};
}

Lane::Lane(std::size_t columns)
    : ends_(columns), writer_(Writer::handing(&Lane::hand, this, kLaneBlock)) {
  for (Block& b : blocks_) b.bytes.reset(new std::uint8_t[kLaneBlock]);
}

void Lane::hand(void* self, std::span<const std::uint8_t> bytes) {
  Lane& lane = *static_cast<Lane*>(self);
  while (!bytes.empty()) {
    std::unique_lock lock(lane.mutex_);
    lane.emptied_.wait(lock, [&] {
      return lane.full_ < kLaneBlocks || lane.cancelled_.load(std::memory_order_relaxed);
    });
    if (lane.cancelled_.load(std::memory_order_relaxed)) throw Cancelled{};
    // The main thread does not touch the block until it is counted full.
    Block& block = lane.blocks_[(lane.first_ + lane.full_) % kLaneBlocks];
    lock.unlock();
    const std::size_t n = std::min(bytes.size(), kLaneBlock);
    std::memcpy(block.bytes.get(), bytes.data(), n);
    block.size = n;
    bytes = bytes.subspan(n);
    lock.lock();
    ++lane.full_;
    // Every column made so far ends within the bytes handed now.
    if (bytes.empty()) lane.told_ = lane.done_;
    lock.unlock();
    lane.filled_.notify_one();
  }
}

void Lane::end(std::exception_ptr failure) {
  // What the lane made before a failure is handed too: one thread would have written it.
  try {
    writer_.flush();
  } catch (const Cancelled&) {
    return end_cancelled();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  {
    const std::lock_guard lock(mutex_);
    told_ = done_;
    failure_ = failure;
    ended_ = true;
  }
  filled_.notify_one();
}

void Lane::end_cancelled() {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  filled_.notify_one();
}

void Lane::take(Writer& out, std::size_t column) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const std::uint64_t to =
        told_ > column ? ends_[column] : std::numeric_limits<std::uint64_t>::max();
    if (taken_ == to) return;
    if (full_ > 0) {
      Block& block = blocks_[first_];
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(block.size - read_, to - taken_));
      lock.unlock();
      out.put(std::span<const std::uint8_t>(block.bytes.get() + read_, n));
      lock.lock();
      read_ += n;
      taken_ += n;
      if (read_ == block.size) {
        read_ = 0;
        first_ = (first_ + 1) % kLaneBlocks;
        --full_;
        emptied_.notify_one();
      }
      continue;
    }
    if (ended_) {
      // Every byte the worker made is taken, and the column is not whole: it failed.
      if (failure_) std::rethrow_exception(failure_);
      throw std::logic_error("a lane ended short of its columns");
    }
    filled_.wait(lock);
  }
}

void Lane::cancel() {
  {
    const std::lock_guard lock(mutex_);
    cancelled_.store(true, std::memory_order_relaxed);
  }
  emptied_.notify_one();
}

LanePool::LanePool(std::size_t lanes, std::size_t columns) : threads_(new platform::Thread[lanes]) {
  lanes_.reserve(lanes);
  for (std::size_t i = 0; i < lanes; ++i) lanes_.push_back(std::make_unique<Lane>(columns));
}

LanePool::~LanePool() {
  for (const auto& lane : lanes_) lane->cancel();
  join();
}

bool LanePool::start(std::size_t i, platform::Thread::Body body, void* context) {
  if (threads_[i].start(body, context, kLaneStack)) return true;
  for (const auto& lane : lanes_) lane->cancel();
  join();
  return false;
}

void LanePool::join() {
  for (std::size_t i = 0; i < lanes_.size(); ++i) threads_[i].join();
}

}  // namespace keldy::worksheet
