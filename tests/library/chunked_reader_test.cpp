// The chunked driver that both rule sets are read by: which chunk decides
// the result, the stop of the count, and the read again of a text whose fill
// does not match its count, on a format of its own whose every chunk holds
// one row.
#include "matrix_text/internal/chunked_reader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gridkit/utils/thread_count.hpp"
#include "support/param_name.hpp"

namespace {

using gridkit::detail::ChunkCount;
using gridkit::detail::ChunkFill;
using gridkit::detail::ChunkPlace;
using gridkit::detail::ChunkSpan;
using gridkit::detail::ChunkStart;
using gridkit::detail::FillProgress;
using gridkit::detail::Head;
using gridkit::detail::MatrixSink;
using gridkit::detail::MatrixTextRead;
using gridkit::detail::Scratch;
using gridkit::detail::StagingSink;
using gridkit::detail::Window;
using State = ChunkFill::State;
using Status = MatrixTextRead::Status;

constexpr std::size_t chunk_bytes = 256;
constexpr double read_again = -1;  // the one value of the read from the start

// One row of one value per chunk: chunk k's value is k. Each chunk's count
// may end the rows, and each chunk's fill gives the state scripted for it.
class ScriptedFormat {
 public:
  static constexpr bool field_caches = false;
  static constexpr bool refills_in_place = false;

  ScriptedFormat(std::vector<State> fills, std::size_t stop)
      : fills_(std::move(fills)), stop_(stop) {}

  static Head begin(Window& /*w*/, MatrixTextRead& r, ChunkStart& /*start*/) {
    r.cols = 1;
    return Head::rows;
  }
  static void make_workers(std::size_t /*workers*/) {}
  [[nodiscard]] ChunkCount count(Window& /*w*/, const ChunkSpan& span,
                                 const std::atomic<std::size_t>& /*first_stop*/) const {
    return {0, 1, span.index == stop_};
  }
  [[nodiscard]] static std::int64_t rows_of(std::int64_t counted) { return counted; }
  static bool fillable(Window& /*w*/, MatrixTextRead& /*r*/) { return true; }
  ChunkFill fill(Scratch& /*s*/, int /*worker*/, const ChunkSpan& span, const ChunkPlace& at,
                 MatrixSink& sink, const FillProgress& /*progress*/) {
    ChunkFill f;
    f.state = fills_.at(span.index);
    if (f.state == State::fault) {
      f.error.line = static_cast<std::int64_t>(span.index) + 1;
      return f;
    }
    const auto slot = sink.row(at.row);
    slot.p[0] = static_cast<double>(span.index);
    sink.done(at.row);
    sink.finish();
    f.rows = 1;
    return f;
  }
  static void settle(Window& /*w*/, MatrixTextRead& /*r*/, std::uint64_t /*rows_end*/) {}
  bool read_stream(Window& /*w*/, std::optional<StagingSink>& held, MatrixTextRead& r) {
    ++streams;
    r.rows = 1;
    r.cols = 1;
    held.emplace(1);
    held->row(0).p[0] = read_again;
    held->done(0);
    return false;
  }

  int streams = 0;

 private:
  std::vector<State> fills_;
  std::size_t stop_;
};

// The format contract: a rule set that says it refills in place must be able
// to; the scripted format, which does not, needs no refill.
struct ClaimsRefill : ScriptedFormat {
  static constexpr bool refills_in_place = true;
};
struct Refills : ClaimsRefill {
  static bool refill(Scratch& /*s*/, gridkit::RealMatrix& /*m*/, MatrixTextRead& /*r*/,
                     std::uint64_t& /*rows_end*/) {
    return true;
  }
};
static_assert(gridkit::detail::ChunkedFormat<ScriptedFormat>);
static_assert(!gridkit::detail::ChunkedFormat<ClaimsRefill>);
static_assert(gridkit::detail::ChunkedFormat<Refills>);
static_assert(!gridkit::detail::ChunkedFormat<gridkit::detail::Scratch>);

struct DriverCase {
  std::string name;
  std::vector<State> fills;  // per chunk
  std::size_t stop;          // the chunk whose count ends the rows (past the last: none)
  Status status;
  std::vector<double> values;  // ok: the matrix's single column
  std::int64_t fault_line;     // bad_text: the line of the fault reported
};

std::ostream& operator<<(std::ostream& os, const DriverCase& c) { return os << c.name; }

class ChunkedDriver : public testing::TestWithParam<DriverCase> {};

TEST_P(ChunkedDriver, DecidesByTheFirstChunkThatDidNotFill) {
  const DriverCase& c = GetParam();
  const std::string text(chunk_bytes * c.fills.size(), 'x');
  const gridkit::detail::Input in = gridkit::detail::memory_input(text);
  gridkit::detail::MatrixTextTuning tuning;
  tuning.chunk_bytes = chunk_bytes;
  for (const int threads : {1, 2, 4}) {
    gridkit::set_thread_count(threads);
    ScriptedFormat format(c.fills, c.stop);
    gridkit::RealMatrix d;
    const MatrixTextRead r = gridkit::detail::read_text(in, d, format, tuning);
    ASSERT_EQ(r.status, c.status) << threads;
    EXPECT_EQ(format.streams, c.values == std::vector<double>{read_again} ? 1 : 0) << threads;
    if (c.status == Status::bad_text) {
      EXPECT_EQ(r.error.line, c.fault_line) << threads;
      EXPECT_FALSE(d.is_set());
      continue;
    }
    ASSERT_EQ(d.rows(), static_cast<int>(c.values.size())) << threads;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(d.data()[i], c.values[i]) << threads << " row " << i;
    }
  }
  gridkit::set_thread_count(0);
}

constexpr State ok = State::ok;
constexpr State fault = State::fault;
constexpr State irregular = State::irregular;
constexpr std::size_t none = 99;

INSTANTIATE_TEST_SUITE_P(
    Table, ChunkedDriver,
    testing::Values(
        DriverCase{"all fill", {ok, ok, ok, ok}, none, Status::ok, {0, 1, 2, 3}, 0},
        DriverCase{"count ends in chunk 2", {ok, ok, fault, fault}, 1, Status::ok, {0, 1}, 0},
        DriverCase{"first fault wins", {ok, fault, ok, fault}, none, Status::bad_text, {}, 2},
        DriverCase{
            "fault before irregular", {ok, fault, irregular, ok}, none, Status::bad_text, {}, 2},
        DriverCase{"irregular before fault",
                   {irregular, fault, ok, ok},
                   none,
                   Status::ok,
                   {read_again},
                   0},
        DriverCase{"irregular last", {ok, ok, ok, irregular}, none, Status::ok, {read_again}, 0},
        DriverCase{"fault after the rows' end", {ok, fault}, 0, Status::ok, {0}, 0}),
    gridkit::test::name_by(&DriverCase::name));

}  // namespace
