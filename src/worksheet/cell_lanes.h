// The cell pass spread over worker threads. The rows are cut into bands, one a lane;
// each lane's worker makes the cells of its band column by column into memory, and the
// main thread writes them onto the worksheet in the worksheet's order: column 0's cells
// of every band in turn, then column 1's, and so on. The bytes are those that one
// thread writes. Each lane holds a few blocks of cells the main thread has not written
// yet, and waits while they are full: the bytes in flight stay within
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

/// The most lanes a cell pass takes, however many processors there are.
inline constexpr std::size_t kMostLanes = 8;
/// The bytes of one block of a lane's cells, and the blocks it may hold unwritten.
inline constexpr std::size_t kLaneBlock = 64u << 10;
inline constexpr std::size_t kLaneBlocks = 8;

/// The rows [from, to) of a lane.
struct RowBand {
  std::size_t from = 0, to = 0;
};

/// The lanes for `rows` rows whose kept text is `bytes` long: `asked` when it is not 0,
/// else one for each processor available but the one the main thread writes on (two
/// on two), up to kMostLanes, and one alone for a text too small to gain by more. Never
/// more than there are rows.
std::size_t lanes_for(std::size_t asked, std::size_t rows, std::size_t bytes);

/// The rows 0 to `starts.size()` cut into `lanes` bands of about the same bytes, row
/// r beginning at `starts(r)` of a text of `bytes` bytes; no band is empty.
template <typename Start>
std::vector<RowBand> bands_of(std::size_t rows, std::size_t bytes, std::size_t lanes,
                              Start&& start) {
  std::vector<RowBand> bands;
  lanes = std::min(lanes, rows);
  std::size_t from = 0;
  for (std::size_t i = 1; i <= lanes && from < rows; ++i) {
    std::size_t to = rows;
    if (i < lanes) {
      const std::size_t at = bytes / lanes * i;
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

/// The cells of columns 0 to columns - 1 onto `out`, lane i's rows by `makers[i]`
/// (`maker.column(writer, c)`) on a thread of its own, in the order one thread writes
/// them; false, having written nothing, when the threads cannot all be made.
template <typename Maker>
bool write_in_lanes(Writer& out, std::span<Maker> makers, std::size_t columns) {
  struct Job {
    Lane* lane;
    Maker* maker;
  };
  std::vector<Job> jobs(makers.size());
  // Made after the jobs, so that its threads end before the jobs go, however this ends.
  LanePool pool(makers.size(), columns);
  for (std::size_t i = 0; i < makers.size(); ++i) {
    jobs[i] = {&pool.lane(i), &makers[i]};
    const auto body = [](void* context) {
      Job& job = *static_cast<Job*>(context);
      job.lane->work([&](Writer& into, std::size_t c) { job.maker->column(into, c); });
    };
    if (!pool.start(i, body, &jobs[i])) return false;
  }
  for (std::size_t c = 0; c < columns; ++c)
    for (std::size_t i = 0; i < makers.size(); ++i) pool.lane(i).take(out, c);
  pool.join();
  return true;
}

}  // namespace keldy::worksheet
