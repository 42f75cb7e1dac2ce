// Internal: the tiles' texts (or .npy values) on their way into a file that
// takes writes at any offset (a regular file, or an MPI job's shared file).
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "picture_bytes.hpp"

namespace fractal::detail {

// Threads format their tiles' texts in parallel into a pool (two texts per
// thread and two more) and queue them; whichever thread finds the writing
// free writes the texts queued, so that one writer at a time meets the
// file's lock and the others go on computing. Texts queued together that
// follow each other in the file go in one write. With merge_bytes, a run of
// such texts shorter than that waits in the queue while a text next to it is
// being formatted, so as to go with it: a file system takes a few large
// writes at less cost than many tile-sized ones. A thread finding no free
// text writes the queue itself.
// Allocates the pool at construction.
class TextQueue {
 public:
  // Writes the `count` buffers of `parts` one after another from `offset`
  // of the file; called by one thread at a time. It keeps its own failures:
  // a sink that has failed may write nothing more.
  using Sink = std::function<void(std::uint64_t offset, const iovec* parts, int count)>;

  // The bytes are made by `bytes`, which must outlive the queue. merge_bytes
  // 0 writes every text as soon as the writing is free.
  TextQueue(const PictureBytes& bytes, int threads, std::size_t tile_points, Sink sink,
            std::size_t merge_bytes = 0);

  // Formats points [first, first + count) of the grid, colours `colour`, and
  // has them written at their offset. Any thread.
  void add(std::uint64_t first, std::size_t count, const std::uint8_t* colour);

  // The same for points whose values are value[0, count).
  void add(std::uint64_t first, std::size_t count, const double* value);

  // Writes what is still queued. Once the work is done.
  void flush();

 private:
  struct Text {
    std::unique_ptr<char[]> bytes;
    std::uint64_t offset = 0;
    std::size_t length = 0;
  };

  template <class Points>
  void add_text(std::uint64_t first, std::size_t count, const Points* points);
  Text* take();
  void write_if_free();
  // Holding write_lock_: writes the runs of queued texts that do not wait
  // (all of them with `all`), and those that stop waiting meanwhile.
  void write_queued(bool all);
  // Holding queue_lock_: sorts queued_ by offset and calls run(begin, end,
  // bytes) for each run queued_[begin, end) of texts that follow each other.
  template <class Run>
  void runs(const Run& run);
  // Holding queue_lock_: whether the run queued_[begin, end) of `bytes`
  // waits for a neighbour.
  [[nodiscard]] bool waits(std::size_t begin, std::size_t end, std::size_t bytes) const;
  // Holding queue_lock_ and write_lock_: moves the runs that do not wait (all
  // with `all`) from queued_ to writing_, in file order.
  void take_due(bool all);

  const Sink sink_;
  const PictureBytes& text_;
  const std::size_t merge_bytes_;
  std::vector<Text> texts_;
  std::mutex queue_lock_;
  std::vector<Text*> free_;
  std::vector<Text*> queued_;
  std::vector<Text*> formatting_;  // taken from the pool, offsets known
  std::mutex write_lock_;
  // The writer's: the texts it has taken from the queue, and their buffers.
  std::vector<Text*> writing_;
  std::vector<iovec> parts_;
};

}  // namespace fractal::detail
