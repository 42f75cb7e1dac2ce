// The encoded tiles kept for the next request of the same tile, in a bounded
// number of bytes, the least recently used dropped first.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace fractal_serve {

class TileCache {
 public:
  // Bytes an entry costs beyond its key and its tile: the list's and the
  // index's nodes and the shared text's control block, rounded up.
  static constexpr std::size_t entry_overhead = 256;

  // Holds at most `bytes` bytes of keys, tiles and entry_overhead per entry
  // (0: keeps nothing).
  explicit TileCache(std::size_t bytes) : limit_(bytes) {}

  // The tile of `key`, now the most recently used; nullptr when not held.
  // Safe from any thread.
  std::shared_ptr<const std::string> find(const std::string& key);

  // Keeps `tile` under `key` (replacing what it held), dropping the least
  // recently used tiles until the whole fits; a tile larger than the whole
  // cache is not kept. Safe from any thread. May throw std::bad_alloc, the
  // tile then not kept.
  void put(const std::string& key, std::shared_ptr<const std::string> tile);

  // The bytes held, as counted against the limit, and the tiles held.
  std::size_t bytes() const;
  std::size_t size() const;

 private:
  using Entry = std::pair<std::string, std::shared_ptr<const std::string>>;
  static std::size_t cost(const std::string& key, const std::string& tile) noexcept {
    return key.size() + tile.size() + entry_overhead;
  }
  void drop_oldest();  // under lock_

  const std::size_t limit_;
  mutable std::mutex lock_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // keys in order_
  std::size_t bytes_ = 0;
};

}  // namespace fractal_serve
