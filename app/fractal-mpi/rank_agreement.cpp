// Each option's value becomes a text (reals by their bits, so that -0 and 0
// or two NaNs are told apart as the computation would); rank 0's texts go to
// every rank, which compares them with its own in a fixed order.
#include "rank_agreement.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace fractal::detail {

namespace {

// The options and their values, in a fixed order.
using Fields = std::vector<std::pair<std::string_view, std::string>>;

std::string bits(double v) { return std::to_string(std::bit_cast<std::uint64_t>(v)); }

Fields fields_of(const CommandLine& line) {
  const RunConfig& c = line.config;
  const std::string julia =
      c.julia ? bits(c.julia->real()) + "," + bits(c.julia->imag()) : std::string("none");
  return {
      {"--help", line.action == CommandLine::Action::help ? "1" : "0"},
      {"--version", line.action == CommandLine::Action::version ? "1" : "0"},
      {"--png", line.picture.path},
      {"--size", std::to_string(c.width) + "x" + std::to_string(c.height)},
      {"--window",
       bits(c.x_min) + "," + bits(c.x_max) + "," + bits(c.y_min) + "," + bits(c.y_max)},
      {"--julia", julia},
      {"--iterations", std::to_string(c.iterations)},
      {"--radius", bits(c.radius)},
      {"--format", c.format == PictureFormat::npy ? "npy" : "text"},
      {"--values", std::to_string(static_cast<int>(c.values))},
      {"--output", c.output},
      {"--coord", c.coord},
      {"--quiet", c.quiet ? "1" : "0"},
      {"--progress", c.progress ? "1" : "0"},
      {"--sync", c.sync ? "1" : "0"},
  };
}

// The values, each after its length, as one text.
std::string joined(const Fields& fields) {
  std::string text;
  for (const auto& [name, value] : fields) text += std::to_string(value.size()) + ":" + value;
  return text;
}

// The index of the first field whose value differs from the one in `text`,
// or fields.size() when none does.
std::size_t first_difference(const Fields& fields, std::string_view text) {
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return k;
    const std::size_t length = std::stoull(std::string(text.substr(0, colon)));
    if (fields[k].second != text.substr(colon + 1, length)) return k;
    text.remove_prefix(std::min(text.size(), colon + 1 + length));
  }
  return fields.size();
}

}  // namespace

int lowest_rank_with(MPI_Comm comm, bool mine) {
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  int lowest = mine ? rank : INT_MAX;
  MPI_Allreduce(MPI_IN_PLACE, &lowest, 1, MPI_INT, MPI_MIN, comm);
  return lowest == INT_MAX ? -1 : lowest;
}

std::string options_disagreement(MPI_Comm comm, const CommandLine& line) {
  int rank = 0;
  int ranks = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  const Fields fields = fields_of(line);
  std::string text = rank == 0 ? joined(fields) : std::string();
  // File names are at most a few KB: one broadcast of an int count.
  int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  MPI_Bcast(&length, 1, MPI_INT, 0, comm);
  text.resize(static_cast<std::size_t>(length));
  MPI_Bcast(text.data(), length, MPI_CHAR, 0, comm);
  // The first field that differs anywhere, then the lowest rank that differs there.
  const auto mine = static_cast<long long>(first_difference(fields, text));
  long long first = mine;
  MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_LONG_LONG, MPI_MIN, comm);
  if (first == static_cast<long long>(fields.size())) return {};
  const int who = lowest_rank_with(comm, mine == first);
  return "the ranks were given different options: '" +
         std::string(fields[static_cast<std::size_t>(first)].first) + "' on rank " +
         std::to_string(who) + " is not rank 0's";
}

}  // namespace fractal::detail
