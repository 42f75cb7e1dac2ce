#include "text_queue.hpp"

#include <algorithm>
#include <utility>

namespace fractal::detail {

TextQueue::TextQueue(const PictureBytes& bytes, int threads, std::size_t tile_points, Sink sink,
                     std::size_t merge_bytes)
    : sink_(std::move(sink)),
      text_(bytes),
      merge_bytes_(merge_bytes),
      texts_(2 * static_cast<std::size_t>(threads) + 2) {
  free_.reserve(texts_.size());
  queued_.reserve(texts_.size());
  batch_.reserve(texts_.size());
  pieces_.reserve(texts_.size());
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
  write_queued(Due::all);
}

// Most recently freed first: its pages are the likeliest to be resident and
// in a cache.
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
    write_queued(Due::longest);
  }
}

// A text queued while this thread gave the writing up is seen by the check
// after it: none is left behind (but those waiting for their neighbours).
void TextQueue::write_if_free() {
  for (;;) {
    std::unique_lock<std::mutex> writing(write_lock_, std::try_to_lock);
    if (!writing.owns_lock()) return;
    write_queued(Due::merged);
    writing.unlock();
    const std::lock_guard<std::mutex> hold(queue_lock_);
    bool due = false;
    runs([&](std::size_t, std::size_t, std::size_t bytes) { due = due || bytes >= merge_bytes_; });
    if (!due) return;
  }
}

template <class Run>
void TextQueue::runs(const Run& run) {
  std::sort(queued_.begin(), queued_.end(),
            [](const Text* a, const Text* b) { return a->offset < b->offset; });
  for (std::size_t begin = 0; begin < queued_.size();) {
    std::size_t end = begin + 1;
    std::size_t bytes = queued_[begin]->length;
    while (end < queued_.size() &&
           queued_[end - 1]->offset + queued_[end - 1]->length == queued_[end]->offset) {
      bytes += queued_[end]->length;
      ++end;
    }
    run(begin, end, bytes);
    begin = end;
  }
}

void TextQueue::take_due(Due due_runs) {
  std::size_t least = 0;  // the bytes of the shortest run due
  if (due_runs == Due::merged) least = merge_bytes_;
  if (due_runs == Due::longest) {
    runs([&](std::size_t, std::size_t, std::size_t bytes) { least = std::max(least, bytes); });
  }
  std::size_t kept = 0;
  runs([&](std::size_t begin, std::size_t end, std::size_t bytes) {
    const bool due = bytes >= least;
    for (std::size_t k = begin; k < end; ++k) {
      if (due) {
        batch_.push_back(queued_[k]);
      } else {
        queued_[kept++] = queued_[k];
      }
    }
  });
  queued_.resize(kept);
}

void TextQueue::write_queued(Due due) {
  for (;;) {
    {
      const std::lock_guard<std::mutex> hold(queue_lock_);
      take_due(due);
      if (batch_.empty()) return;
    }
    for (std::size_t begin = 0; begin < batch_.size();) {
      pieces_.clear();
      std::size_t end = begin;
      do {
        pieces_.push_back({batch_[end]->bytes.get(), batch_[end]->length});
        ++end;
      } while (end < batch_.size() &&
               batch_[end - 1]->offset + batch_[end - 1]->length == batch_[end]->offset);
      sink_(batch_[begin]->offset, pieces_.data(), pieces_.size());
      begin = end;
    }
    const std::lock_guard<std::mutex> hold(queue_lock_);
    free_.insert(free_.end(), batch_.begin(), batch_.end());
    batch_.clear();
    if (due == Due::longest) return;  // texts are free again
  }
}

}  // namespace fractal::detail
