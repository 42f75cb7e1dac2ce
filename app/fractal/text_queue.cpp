#include "text_queue.hpp"

#include <utility>

namespace fractal::detail {

TextQueue::TextQueue(const PictureBytes& bytes, int threads, std::size_t tile_points, Sink sink)
    : sink_(std::move(sink)), text_(bytes), texts_(2 * static_cast<std::size_t>(threads) + 2) {
  free_.reserve(texts_.size());
  queued_.reserve(texts_.size());
  for (Text& t : texts_) {
    t.bytes = std::make_unique_for_overwrite<char[]>(text_.room(tile_points));
    free_.push_back(&t);
  }
}

void TextQueue::add(std::uint64_t first, std::size_t count, const std::uint8_t* colour) {
  add_text(first, count, colour);
}

void TextQueue::add(std::uint64_t first, std::size_t count, const double* value) {
  add_text(first, count, value);
}

template <class Points>
void TextQueue::add_text(std::uint64_t first, std::size_t count, const Points* points) {
  Text* const t = take();
  t->length = text_.format(first, count, points, t->bytes.get());
  t->offset = text_.offset(first);
  {
    const std::lock_guard<std::mutex> hold(queue_lock_);
    queued_.push_back(t);
  }
  write_if_free();
}

void TextQueue::flush() {
  const std::lock_guard<std::mutex> writing(write_lock_);
  write_queued();
}

TextQueue::Text* TextQueue::take() {
  for (;;) {
    {
      const std::lock_guard<std::mutex> hold(queue_lock_);
      if (!free_.empty()) {
        Text* const t = free_.back();
        free_.pop_back();
        return t;
      }
    }
    const std::lock_guard<std::mutex> writing(write_lock_);
    write_queued();
  }
}

// A text queued while this thread gave the writing up is seen by the check
// after it: none is left behind.
void TextQueue::write_if_free() {
  for (;;) {
    std::unique_lock<std::mutex> writing(write_lock_, std::try_to_lock);
    if (!writing.owns_lock()) return;
    write_queued();
    writing.unlock();
    const std::lock_guard<std::mutex> hold(queue_lock_);
    if (queued_.empty()) return;
  }
}

void TextQueue::write_queued() {
  for (;;) {
    Text* t = nullptr;
    {
      const std::lock_guard<std::mutex> hold(queue_lock_);
      if (queued_.empty()) return;
      t = queued_.back();
      queued_.pop_back();
    }
    sink_(t->offset, t->bytes.get(), t->length);
    const std::lock_guard<std::mutex> hold(queue_lock_);
    free_.push_back(t);
  }
}

}  // namespace fractal::detail
