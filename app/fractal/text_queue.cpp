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
  formatting_.reserve(texts_.size());
  writing_.reserve(texts_.size());
  parts_.reserve(texts_.size());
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
  t->offset = text_.offset(first);
  t->length = static_cast<std::size_t>(text_.offset(first + count) - t->offset);
  {
    const std::lock_guard<std::mutex> hold(queue_lock_);
    formatting_.push_back(t);
  }
  text_.format(first, count, points, t->bytes.get());
  {
    const std::lock_guard<std::mutex> hold(queue_lock_);
    std::erase(formatting_, t);
    queued_.push_back(t);
  }
  write_if_free();
}

void TextQueue::flush() {
  const std::lock_guard<std::mutex> writing(write_lock_);
  write_queued(true);
}

// Most recently freed first: its pages are the likeliest to be resident and
// in a cache. With none free, every text queued is written.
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
    write_queued(true);
  }
}

// A text queued while this thread gave the writing up is seen by the check
// after it: none is left behind (but those waiting for their neighbours).
void TextQueue::write_if_free() {
  for (;;) {
    std::unique_lock<std::mutex> writing(write_lock_, std::try_to_lock);
    if (!writing.owns_lock()) return;
    write_queued(false);
    writing.unlock();
    const std::lock_guard<std::mutex> hold(queue_lock_);
    bool due = false;
    runs([&](std::size_t begin, std::size_t end, std::size_t bytes) {
      due = due || !waits(begin, end, bytes);
    });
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

// A run shorter than merge_bytes waits while a text next to it in the file is
// being formatted, and only then: a failing write is found a formatting's
// time later at most, so that the work still stops at once.
bool TextQueue::waits(std::size_t begin, std::size_t end, std::size_t bytes) const {
  if (bytes >= merge_bytes_) return false;
  const std::uint64_t first = queued_[begin]->offset;
  const std::uint64_t last = queued_[end - 1]->offset + queued_[end - 1]->length;
  return std::ranges::any_of(formatting_, [&](const Text* t) {
    return t->offset + t->length == first || t->offset == last;
  });
}

void TextQueue::take_due(bool all) {
  std::size_t kept = 0;
  runs([&](std::size_t begin, std::size_t end, std::size_t bytes) {
    const bool now = all || !waits(begin, end, bytes);
    for (std::size_t k = begin; k < end; ++k) {
      if (now) {
        writing_.push_back(queued_[k]);
      } else {
        queued_[kept++] = queued_[k];
      }
    }
  });
  queued_.resize(kept);
}

// Each pass takes the runs due, in file order, and writes each run of
// texts that follow each other with one call of the sink: a tile's text is
// 32 KB of .npy values or 104 KB of text, and a file system's cost per
// write is not negligible beside that (245 writes of 32 KB were measured
// 1.3 times as long as one of their 8 MB).
void TextQueue::write_queued(bool all) {
  for (;;) {
    {
      const std::lock_guard<std::mutex> hold(queue_lock_);
      take_due(all);
      if (writing_.empty()) return;
    }
    for (std::size_t i = 0; i < writing_.size();) {
      parts_.clear();
      std::size_t j = i;
      do {
        parts_.push_back({writing_[j]->bytes.get(), writing_[j]->length});
        ++j;
      } while (j < writing_.size() &&
               writing_[j - 1]->offset + writing_[j - 1]->length == writing_[j]->offset);
      sink_(writing_[i]->offset, parts_.data(), static_cast<int>(parts_.size()));
      i = j;
    }
    const std::lock_guard<std::mutex> hold(queue_lock_);
    free_.insert(free_.end(), writing_.begin(), writing_.end());
    writing_.clear();
  }
}

}  // namespace fractal::detail
