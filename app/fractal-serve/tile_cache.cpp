/*
 * Keeps tiles in a list ordered by use and finds them through an index whose keys are views into
 * the list's own strings; one mutex guards both and the byte count.
 */
#include "tile_cache.hpp"

namespace fractal_serve {

std::shared_ptr<const std::string> TileCache::find(const std::string& key) {
  const std::lock_guard<std::mutex> hold(lock_);
  const auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // Relinks the node without moving it, so the iterator and the key view held in index_ stay
  // valid.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void TileCache::put(const std::string& key, std::shared_ptr<const std::string> tile) {
  const std::size_t need = cost(key, *tile);
  if (need > limit_) return;
  const std::lock_guard<std::mutex> hold(lock_);
  if (const auto it = index_.find(key); it != index_.end()) {
    const auto held = it->second;
    bytes_ -= cost(key, *held->second);
    index_.erase(it);  // before the entry its key views
    order_.erase(held);
  }
  order_.emplace_front(key, std::move(tile));
  try {
    // Views the list's copy of the key, because the caller's string may be gone after the call.
    index_.emplace(order_.front().first, order_.begin());
  } catch (...) {
    order_.pop_front();
    throw;
  }
  bytes_ += need;
  while (bytes_ > limit_) drop_oldest();
}

// The loop in put stops before the newest entry, which alone costs at most limit_.
void TileCache::drop_oldest() {
  const Entry& last = order_.back();
  bytes_ -= cost(last.first, *last.second);
  index_.erase(last.first);
  order_.pop_back();
}

std::size_t TileCache::bytes() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return bytes_;
}

std::size_t TileCache::size() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return order_.size();
}

}  // namespace fractal_serve
