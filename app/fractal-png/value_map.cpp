#include "value_map.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace fractal_png {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
// Entries first_escape_entry ... 255.
constexpr int escape_entries = 256 - first_escape_entry;

// The entry of t in [0, 1) when each entry takes an equal share of it; the
// comparisons also send NaN to the first entry.
int share_entry(double t) noexcept {
  const double s = escape_entries * t;
  const int k = s > 0.0 ? (s < escape_entries - 1 ? static_cast<int>(s) : escape_entries - 1) : 0;
  return first_escape_entry + k;
}

// The nearest entry of t in [0, 1], both ends included, as classic values have
// always been drawn.
int scale_entry(double t) noexcept {
  constexpr int span = escape_entries - 1;
  const double s = span * t;
  return first_escape_entry + (s > 0.0 ? (s < span ? static_cast<int>(std::lround(s)) : span) : 0);
}

// The bin of v at scale 2^-e: floor(v 2^-e), for |v 2^-e| < 2^62. A negative
// value whose scaled form underflows to zero still lies below bin 0.
std::int64_t floor_bin(double scaled, double v) noexcept {
  if (scaled == 0.0 && v < 0.0) return -1;
  return static_cast<std::int64_t>(std::floor(scaled));
}

constexpr double bin_limit = 0x1p62;

// floor(b / 2^d) for any d >= 0.
std::int64_t shift_down(std::int64_t b, int d) noexcept {
  if (d >= 63) return b < 0 ? -1 : 0;
  return b >> d;
}

}  // namespace

MapChoice default_map(ValueKind kind) noexcept {
  return {kind == ValueKind::classic ? MapKind::linear : MapKind::histogram, 0.0};
}

ParsedMap parse_map(std::string_view text) {
  if (text == "histogram") return {MapChoice{MapKind::histogram, 0.0}, {}};
  if (text == "linear") return {MapChoice{MapKind::linear, 0.0}, {}};
  if (text == "log") return {MapChoice{MapKind::log, 0.0}, {}};
  constexpr std::string_view cycle = "cycle=";
  if (text.substr(0, cycle.size()) == cycle) {
    const std::string_view p = text.substr(cycle.size());
    double period = 0.0;
    const auto r = std::from_chars(p.data(), p.data() + p.size(), period);
    if (p.empty() || r.ec != std::errc() || r.ptr != p.data() + p.size() ||
        !(period > 0.0 && period < infinity)) {
      return {std::nullopt, "map '" + std::string(text) +
                                "' needs a period P that is a finite number > 0 (cycle=P)"};
    }
    return {MapChoice{MapKind::cycle, period}, {}};
  }
  return {std::nullopt,
          "unknown map '" + std::string(text) + "': give histogram, linear, log or cycle=P"};
}

std::string map_name(const MapChoice& map) {
  switch (map.kind) {
    case MapKind::histogram:
      return "histogram";
    case MapKind::linear:
      return "linear";
    case MapKind::log:
      return "log";
    case MapKind::cycle:
      break;
  }
  std::array<char, 32> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), map.period);
  return "cycle=" + std::string(buf.data(), r.ptr);
}

// ---- Histogram -------------------------------------------------------------
//
// The counts sit in one buffer of max_bins, placed over the bins that hold
// values. A value beyond it moves the buffer (leaving the room on the side it
// came from) or, when the bins would be more than max_bins apart, makes the
// bins twice as wide until they are not. Since floor(floor(x) / 2) =
// floor(x / 2), merging bins 2b and 2b + 1 gives the counts that adding the
// values at the wider width would have given, so the final width and counts
// follow from the values alone.

std::int64_t Histogram::bin_of(double v) const noexcept {
  const double scaled = std::ldexp(v, -exponent_);
  return floor_bin(scaled, v);
}

bool Histogram::fits(double v) const noexcept {
  return std::fabs(std::ldexp(v, -exponent_)) < bin_limit;
}

std::uint64_t Histogram::in_bin(std::int64_t b) const noexcept {
  if (b < lowest_ || b > highest_) return 0;
  return counts_[static_cast<std::size_t>(b - origin_)];
}

void Histogram::remove(std::int64_t b, std::uint64_t n) noexcept {
  counts_[static_cast<std::size_t>(b - origin_)] -= n;
  total_ -= n;
}

void Histogram::coarsen() {
  ++exponent_;
  if (total_ == 0) return;
  std::vector<std::uint64_t> wider(static_cast<std::size_t>(max_bins), 0);
  const std::int64_t origin = lowest_ >> 1;
  for (std::int64_t b = lowest_; b <= highest_; ++b) {
    wider[static_cast<std::size_t>((b >> 1) - origin)] +=
        counts_[static_cast<std::size_t>(b - origin_)];
  }
  counts_.swap(wider);
  origin_ = origin;
  lowest_ >>= 1;
  highest_ >>= 1;
}

void Histogram::cover(std::int64_t lo, std::int64_t hi) {
  if (counts_.empty()) {
    counts_.assign(static_cast<std::size_t>(max_bins), 0);
    origin_ = lo;
    return;
  }
  if (lo >= origin_ && hi < origin_ + max_bins) return;
  const std::int64_t origin = lo < origin_ ? hi - max_bins + 1 : lo;
  std::vector<std::uint64_t> moved(static_cast<std::size_t>(max_bins), 0);
  for (std::int64_t b = lowest_; b <= highest_; ++b) {
    moved[static_cast<std::size_t>(b - origin)] = counts_[static_cast<std::size_t>(b - origin_)];
  }
  counts_.swap(moved);
  origin_ = origin;
}

void Histogram::add(double v) {
  while (!fits(v)) coarsen();
  std::int64_t b = bin_of(v);
  const bool empty = total_ == 0;
  while (!empty && std::max(highest_, b) - std::min(lowest_, b) >= max_bins) {
    coarsen();
    b = bin_of(v);
  }
  const std::int64_t lo = empty ? b : std::min(lowest_, b);
  const std::int64_t hi = empty ? b : std::max(highest_, b);
  cover(lo, hi);
  lowest_ = lo;
  highest_ = hi;
  ++counts_[static_cast<std::size_t>(b - origin_)];
  ++total_;
}

void Histogram::merge(const Histogram& other) {
  if (other.total_ == 0) return;
  while (exponent_ < other.exponent_) coarsen();
  const auto at_ours = [&](std::int64_t b) { return shift_down(b, exponent_ - other.exponent_); };
  const bool empty = total_ == 0;
  while (!empty &&
         std::max(highest_, at_ours(other.highest_)) - std::min(lowest_, at_ours(other.lowest_)) >=
             max_bins) {
    coarsen();
  }
  const std::int64_t lo =
      empty ? at_ours(other.lowest_) : std::min(lowest_, at_ours(other.lowest_));
  const std::int64_t hi =
      empty ? at_ours(other.highest_) : std::max(highest_, at_ours(other.highest_));
  cover(lo, hi);
  lowest_ = lo;
  highest_ = hi;
  for (std::int64_t b = other.lowest_; b <= other.highest_; ++b) {
    counts_[static_cast<std::size_t>(at_ours(b) - origin_)] +=
        other.counts_[static_cast<std::size_t>(b - other.origin_)];
  }
  total_ += other.total_;
}

// ---- ValueSummary ----------------------------------------------------------

ValueSummary::ValueSummary(ValueKind kind, const MapChoice& map)
    : kind_(kind),
      map_(map),
      histogram_on_(map.kind == MapKind::histogram),
      lowest_(infinity),
      highest_(-infinity) {}

void ValueSummary::add(double v) {
  // Non-finite values take no part in a scale: -Infinity (classic colour 0)
  // has its own entry, NaN is smooth's interior, and no kind holds the rest.
  if (!std::isfinite(v) || (kind_ == ValueKind::count && v == 0.0)) return;
  ++finite_;
  lowest_ = std::min(lowest_, v);
  if (v > highest_) {
    highest_ = v;
    at_highest_ = 1;
  } else if (v == highest_) {
    ++at_highest_;
  }
  if (histogram_on_) histogram_.add(v);
}

void ValueSummary::add(std::span<const double> values) {
  for (const double v : values) add(v);
}

void ValueSummary::merge(const ValueSummary& other) {
  if (other.finite_ == 0) return;
  finite_ += other.finite_;
  lowest_ = std::min(lowest_, other.lowest_);
  if (other.highest_ > highest_) {
    highest_ = other.highest_;
    at_highest_ = other.at_highest_;
  } else if (other.highest_ == highest_) {
    at_highest_ += other.at_highest_;
  }
  if (histogram_on_) histogram_.merge(other.histogram_);
}

// ---- ValueMap --------------------------------------------------------------

ValueMap::ValueMap(const ValueSummary& summary)
    : kind_(summary.kind_),
      map_(summary.map_),
      lowest_(summary.lowest_),
      highest_(summary.highest_) {
  if (map_.kind != MapKind::histogram || summary.finite_ == 0) return;
  Histogram h = summary.histogram_;
  // Classic's largest value is the interior, drawn in no entry.
  if (kind_ == ValueKind::classic) h.remove(h.bin_of(highest_), summary.at_highest_);
  exponent_ = h.exponent();
  first_bin_ = h.first_bin();
  below_.resize(static_cast<std::size_t>(h.last_bin() - first_bin_ + 2));
  for (std::int64_t b = first_bin_; b <= h.last_bin(); ++b) {
    const auto k = static_cast<std::size_t>(b - first_bin_);
    below_[k + 1] = below_[k] + h.in_bin(b);
  }
}

int ValueMap::entry(double v) const noexcept {
  switch (kind_) {
    case ValueKind::classic:
      if (v == -infinity) return first_escape_entry;
      if (v == highest_) return interior;
      break;
    case ValueKind::count:
      if (v == 0.0) return interior;
      break;
    case ValueKind::smooth:
      if (std::isnan(v)) return interior;
      break;
  }
  return escaping_entry(v);
}

int ValueMap::escaping_entry(double v) const noexcept {
  switch (map_.kind) {
    case MapKind::linear:
      return scale_entry((v - lowest_) / (highest_ - lowest_));
    case MapKind::log:
      return scale_entry(std::log(1.0 + (v - lowest_)) / std::log(1.0 + (highest_ - lowest_)));
    case MapKind::cycle: {
      const double q = v / map_.period;
      return share_entry(q - std::floor(q));
    }
    case MapKind::histogram:
      break;
  }
  // Linear inside the bin: the share of escaping values below v.
  const std::uint64_t total = below_.empty() ? 0 : below_.back();
  if (total == 0 || std::isnan(v)) return first_escape_entry;
  const double scaled = std::ldexp(v, -exponent_);
  if (!(std::fabs(scaled) < bin_limit)) return scaled < 0.0 ? first_escape_entry : 255;
  const std::int64_t b = floor_bin(scaled, v);
  if (b < first_bin_) return first_escape_entry;
  const auto k = static_cast<std::size_t>(b - first_bin_);
  if (k + 1 >= below_.size()) return 255;
  const double in = static_cast<double>(below_[k + 1] - below_[k]);
  const double share = (static_cast<double>(below_[k]) + (scaled - static_cast<double>(b)) * in) /
                       static_cast<double>(total);
  return share_entry(share);
}

void colour_row(const ValueMap& map, const Colormap& colormap, Rgb interior,
                std::span<const double> values, std::span<std::uint8_t> rgb) noexcept {
  for (std::size_t k = 0; k < values.size(); ++k) {
    const int e = map.entry(values[k]);
    const Rgb c =
        e == ValueMap::interior ? interior : (*colormap.table)[static_cast<std::size_t>(e)];
    rgb[3 * k] = c.r;
    rgb[(3 * k) + 1] = c.g;
    rgb[(3 * k) + 2] = c.b;
  }
}

}  // namespace fractal_png
