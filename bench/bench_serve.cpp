// fractal-serve's tiles: one drawn and encoded on one thread and on every
// thread at once; its values computed in rounds (so that a dropped request
// stops soon) against whole tiles; and a tile served over loopback HTTP from
// the cache against one drawn for each request.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sched.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "run.hpp"
#include "server.hpp"
#include "tile_request.hpp"

namespace {

// The page's first view, the tile of the most work: the main cardioid's upper
// left, at the default depth and colours.
constexpr const char* kZoom = "2";
constexpr const char* kColumn = "-1";
constexpr const char* kRow = "-1";

fractal_serve::Tile default_tile() {
  return *fractal_serve::read_tile(kZoom, kColumn, kRow, {}, 10000).tile;
}

void BM_tile_drawn(benchmark::State& state) {
  const fractal_serve::Tile tile = default_tile();
  for (auto _ : state) {
    std::optional<std::string> png = fractal_serve::draw_tile(tile, [] { return true; });
    benchmark::DoNotOptimize(png);
  }
  state.SetItemsProcessed(state.iterations());
}

int cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// malloc as fractal-serve sets it, before any thread starts.
[[maybe_unused]] const bool tuned = [] {
  fractal_serve::tune_memory(cpus());
  return true;
}();

BENCHMARK(BM_tile_drawn)->Threads(1)->Threads(cpus())->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_tile_values(benchmark::State& state) {
  const fractal_serve::Tile tile = default_tile();
  const auto check = state.range(0) == 0 ? fractal::StopCheck::tiles : fractal::StopCheck::rounds;
  std::vector<double> values(256 * 256);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fractal::compute_grid(tile.grid, 1, values.data(), [] { return true; }, check));
  }
  state.SetLabel(state.range(0) == 0 ? "whole tiles" : "rounds");
}
BENCHMARK(BM_tile_values)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A server of its own in this process, on a free loopback port.
class LocalServer {
 public:
  explicit LocalServer(std::size_t cache_bytes)
      : server_({.threads = 1, .cache_bytes = cache_bytes, .max_iterations = 10000}),
        port_(server_.bind("127.0.0.1", 0)),
        thread_([this] { server_.listen(); }) {}
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  fractal_serve::Server server_;
  int port_;
  std::thread thread_;
};

void BM_tile_served(benchmark::State& state) {
  const bool cached = state.range(0) == 1;
  LocalServer server(cached ? std::size_t{64} << 20 : 0);
  httplib::Client client("127.0.0.1", server.port());
  const std::string target = std::string("/tile/") + kZoom + '/' + kColumn + '/' + kRow + ".png";
  if (cached) client.Get(target);  // now in the cache
  for (auto _ : state) {
    const httplib::Result r = client.Get(target);
    if (!r || r->status != 200) state.SkipWithError("no tile");
  }
  state.SetLabel(cached ? "from the cache" : "drawn for each request");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_tile_served)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
