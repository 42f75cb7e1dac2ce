// Internal to gridkit's matrix text readers: the buffers each thread of a
// chunked read keeps from chunk to chunk. Not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "matrix_text/internal/input.hpp"
#include "matrix_text/internal/layout_field_cache.hpp"
#include "matrix_text/internal/window.hpp"

namespace gridkit::detail {

// One thread's buffers: its window on the input, its row tile, its cache of
// field values.
struct Scratch {
  Scratch(const Input& in, std::size_t buffer_bytes, bool field_cache)
      : window(in, buffer_bytes), fields(field_cache) {}

  // The row tile for rows of `cols` values (nullptr when rows go straight
  // into the matrix).
  double* tile_for(std::int64_t tile_rows, std::int64_t cols) {
    if (tile_rows == 0) return nullptr;
    if (!tile) tile.reset(new double[static_cast<std::size_t>(tile_rows * cols)]);
    return tile.get();
  }

  Window window;
  std::unique_ptr<double[]> tile;
  LayoutFieldCache fields;
};

// The scratch of each worker, all made on the calling thread (a worker's own
// first allocation would set up an allocator arena of its own).
class ScratchPool {
 public:
  // With `field_caches`, each worker gets a cache of field values.
  ScratchPool(const Input& in, std::size_t buffer_bytes, std::size_t workers, bool field_caches) {
    slots_.reserve(workers);
    for (std::size_t k = 0; k < workers; ++k) {
      slots_.push_back(std::make_unique<Scratch>(in, buffer_bytes, field_caches));
    }
  }

  // Worker `worker`'s scratch; only that worker touches it.
  Scratch& at(int worker) { return *slots_[static_cast<std::size_t>(worker)]; }

  // Gives every worker its row tile.
  void make_tiles(std::int64_t tile_rows, std::int64_t cols) {
    for (auto& slot : slots_) slot->tile_for(tile_rows, cols);
  }

 private:
  std::vector<std::unique_ptr<Scratch>> slots_;
};

}  // namespace gridkit::detail
