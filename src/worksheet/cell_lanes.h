// The cell pass spread over worker threads. The rows are cut into bands, one a lane.
// The main thread makes the first band's cells straight onto the worksheet, a column at
// a time, and after each column writes the same column's cells of every other band in
// turn, which each of those lanes' workers makes column by column into memory: the
// worksheet's order, and the bytes that one thread writes. Its band is the smaller for
// that writing, and where there are lanes enough for the writing to be a processor's
// work, it makes no band at all. Each lane holds a few blocks of cells the main thread
// has not written yet, and waits while they are full: the bytes in flight stay within
// kLaneBlocks x kLaneBlock a lane, whatever the cells. Workers never stop the run: a
// failure in one is thrown again on the main thread once it has written what the lane
// made before it, where the cell pass on one thread would have met it.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/threads.h"
#include "run/writer.h"

namespace keldy::worksheet {

/// The most worker threads a cell pass takes, however many processors there are.
inline constexpr std::size_t kMostLanes = 8;
/// A share of a band's rows, in parts of kWholeBand.
inline constexpr std::size_t kWholeBand = 1024;
/// The bytes of one block of a lane's cells, and the blocks it may hold unwritten.
inline constexpr std::size_t kLaneBlock = 64u << 10;
inline constexpr std::size_t kLaneBlocks = 8;

/// The rows [from, to) of a lane.
struct RowBand {
  std::size_t from = 0, to = 0;
};

/// How a cell pass is spread: over `lanes` bands, the first the main thread's own when
/// `first` (its bytes in parts of kWholeBand of another band's) is not 0, else each
/// band a worker's while the main thread only writes.
struct LanePlan {
  std::size_t lanes = 1;
  std::size_t first = kWholeBand;
};

/// The plan for `rows` rows whose kept text is `bytes` long: `asked` lanes when it is
/// not 0, else one for each processor available (up to kMostLanes workers), and one
/// alone for a text too small to gain by more. Never more lanes than there are rows.
LanePlan lanes_for(std::size_t asked, std::size_t rows, std::size_t bytes);

/// The rows 0 to `rows` cut into `lanes` bands, row r beginning at `start(r)` of a
/// text of `bytes` bytes: each of about the same bytes, but the first of `first` parts
/// of kWholeBand of the others' (0 counts as kWholeBand); no band is empty.
template <typename Start>
std::vector<RowBand> bands_of(std::size_t rows, std::size_t bytes, std::size_t lanes,
                              std::size_t first, Start&& start) {
  std::vector<RowBand> bands;
  lanes = std::min(lanes, rows);
  if (first == 0) first = kWholeBand;
  const std::size_t parts = first + (lanes - 1) * kWholeBand;
  std::size_t from = 0;
  for (std::size_t i = 1; i <= lanes && from < rows; ++i) {
    std::size_t to = rows;
    if (i < lanes) {
      const auto at = static_cast<std::size_t>(static_cast<unsigned long long>(bytes) *
                                               (first + (i - 1) * kWholeBand) / parts);
      // The first row that begins at `at` or later, leaving a row at least for each
      // band still to come.
      std::size_t lo = from + 1, hi = rows - (lanes - i);
      if (lo > hi) lo = hi;
      while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (start(mid) < at) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      to = lo;
    }
    if (to <= from) continue;
    bands.push_back({from, to});
    from = to;
  }
  return bands;
}

/// What passes between one lane's worker and the main thread.
class Lane {
 public:
  explicit Lane(std::size_t columns);
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  /// The worker's side: makes the cells of columns 0 to columns - 1 with
  /// `column(writer, c)`, handing them on as they fill the writer's blocks. Catches
  /// whatever the work throws.
  template <typename Column>
  void work(Column&& column) noexcept {
    std::exception_ptr failure;
    try {
      for (std::size_t c = 0; c < ends_.size(); ++c) {
        if (cancelled_.load(std::memory_order_relaxed)) return end_cancelled();
        column(writer_, c);
        ends_[done_++] = writer_.size();
      }
    } catch (const Cancelled&) {
      return end_cancelled();
    } catch (...) {
      failure = std::current_exception();
    }
    end(failure);
  }

  /// The main thread's side: writes onto `out` the lane's cells of column `column`,
  /// the columns before it written already, waiting for them as needed; throws again
  /// what the worker failed with where its cells end.
  void take(Writer& out, std::size_t column);
  /// Has the worker give up at its next step: the main thread takes nothing more.
  void cancel();

 private:
  struct Cancelled {};
  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
  };

  static void hand(void* self, std::span<const std::uint8_t> bytes);
  void end(std::exception_ptr failure);
  void end_cancelled();

  std::mutex mutex_;
  std::condition_variable filled_, emptied_;
  Block blocks_[kLaneBlocks];
  std::size_t first_ = 0, full_ = 0;  // the main thread's next block, and the blocks handed
  std::size_t read_ = 0;              // of the first block, bytes taken
  std::uint64_t taken_ = 0;           // of the lane's cells, bytes taken
  std::vector<std::uint64_t> ends_;   // where each column's cells end in the lane's bytes
  std::size_t done_ = 0;              // columns the worker made: its own
  std::size_t told_ = 0;              // columns whose cells were handed whole
  bool ended_ = false;
  std::exception_ptr failure_;
  std::atomic<bool> cancelled_{false};
  Writer writer_;
};

/// The lanes of one cell pass and their threads: a stop on the main thread, or the end
/// of the pass, cancels them and waits for the threads to end.
class LanePool {
 public:
  /// Lanes for `lanes` bands of `columns` columns; throws std::bad_alloc.
  LanePool(std::size_t lanes, std::size_t columns);
  LanePool(const LanePool&) = delete;
  LanePool& operator=(const LanePool&) = delete;
  ~LanePool();

  Lane& lane(std::size_t i) { return *lanes_[i]; }
  std::size_t size() const { return lanes_.size(); }
  /// Starts lane i's worker on `body(context)`; false when no thread could be made,
  /// when all those started are cancelled.
  bool start(std::size_t i, platform::Thread::Body body, void* context);
  /// Waits for every worker to end.
  void join();

 private:
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::unique_ptr<platform::Thread[]> threads_;
};

/// The cells of columns 0 to columns - 1 onto `out`, band i's by `makers[i]`
/// (`maker.column(writer, c)`), in the order one thread writes them: the first band's
/// on this thread straight onto `out` where `own_band`, each other on a thread of its
/// own. False, having written nothing, when the threads cannot all be made.
template <typename Maker>
bool write_in_lanes(Writer& out, std::span<Maker> makers, std::size_t columns, bool own_band) {
  struct Job {
    Lane* lane;
    Maker* maker;
  };
  const std::size_t own = own_band && !makers.empty() ? 1 : 0;
  const std::span<Maker> workers = makers.subspan(own);
  std::vector<Job> jobs(workers.size());
  // Made after the jobs, so that its threads end before the jobs go, however this ends.
  LanePool pool(workers.size(), columns);
  for (std::size_t i = 0; i < workers.size(); ++i) {
    jobs[i] = {&pool.lane(i), &workers[i]};
    const auto body = [](void* context) {
      Job& job = *static_cast<Job*>(context);
      job.lane->work([&](Writer& into, std::size_t c) { job.maker->column(into, c); });
    };
    if (!pool.start(i, body, &jobs[i])) return false;
  }
  // A failure of the main thread's band is the first in the worksheet's order in its
  // column: the pool's end cancels the workers.
  for (std::size_t c = 0; c < columns; ++c) {
    if (own != 0) makers[0].column(out, c);
    for (std::size_t i = 0; i < workers.size(); ++i) pool.lane(i).take(out, c);
  }
  pool.join();
  return true;
}

}  // namespace keldy::worksheet
