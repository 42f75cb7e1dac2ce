// fractal-serve under load: 32 clients on loopback, 200 tile requests each,
// over a set of tiles larger than the cache, so that tiles are drawn, kept,
// dropped and drawn again. Every request must be answered with its tile
// within the time bound, and the server's memory stay within the cache's
// bound plus a margin. The latencies' median and 99th percentile are printed.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "serve_process.hpp"
#include "support/sanitizers.hpp"

namespace {

using gridkit::test::ServeProcess;

constexpr int kClients = 32;
constexpr int kRequests = 200;
constexpr std::size_t kCacheMb = 4;
// Beyond the cache: the drawing threads' pixels, values and encoders (about
// 2 MB each), the connections' threads and buffers, the allocator's slack
// (the server keeps malloc to one arena per drawing thread). It needs about
// 16 MB on a 15-core x86-64 machine.
constexpr std::size_t kMarginMb = 32;

TEST(ServeLoadTest, AnswersEveryRequestWithinBoundsOfTimeAndMemory) {
  ServeProcess server({"--port", "0", "--threads", "2", "--cache-mb", std::to_string(kCacheMb)});
  const std::size_t idle = server.peak_memory();
  // 24 x 24 tiles at zoom 5 over the set and its surroundings; each client
  // walks them from a place of its own, so that many ask for the same tile
  // at about the same time.
  constexpr int side = 24;
  std::vector<std::vector<double>> latencies(kClients);
  std::atomic<int> failures{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int k = 0; k < kClients; ++k) {
    clients.emplace_back([&, k] {
      httplib::Client c(server.host(), server.port());
      c.set_read_timeout(60);
      for (int i = 0; i < kRequests; ++i) {
        const int t = (k * 37 + i * 5) % (side * side);
        const std::string target = "/tile/5/" + std::to_string(t % side - side / 2 - 4) + '/' +
                                   std::to_string(t / side - side / 2) + ".png?iterations=64";
        const auto sent = std::chrono::steady_clock::now();
        const httplib::Result r = c.Get(target);
        latencies[k].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                .count());
        if (!r || r->status != 200 || r->body.compare(1, 3, "PNG") != 0) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& t : clients) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LT(seconds, 120.0);

  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  ASSERT_EQ(all.size(), std::size_t{kClients} * kRequests);
  std::sort(all.begin(), all.end());
  const double p50 = all[all.size() / 2];
  const double p99 = all[all.size() * 99 / 100];
  std::printf("%d clients x %d tiles in %.2f s: latency p50 %.2f ms, p99 %.2f ms\n", kClients,
              kRequests, seconds, p50, p99);
  RecordProperty("p50_ms", std::to_string(p50));
  RecordProperty("p99_ms", std::to_string(p99));

  const std::size_t peak = server.peak_memory();
  ASSERT_GT(peak, 0u);
  std::printf("memory: %zu MB at the start, %zu MB at the peak\n", idle >> 20, peak >> 20);
#ifdef GRIDKIT_ASAN
  // The sanitizer's quarantine keeps freed memory (up to 256 MB) and its
  // shadow adds to every allocation: no bound of the server's own holds.
  std::printf("memory bound not checked under a sanitizer\n");
#else
  EXPECT_LE(peak, idle + ((kCacheMb + kMarginMb) << 20));
#endif
  // The server lives on, its cache within its bound.
  httplib::Client c(server.host(), server.port());
  const httplib::Result r = c.Get("/api/stats");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const std::size_t at = r->body.find("\"cache_bytes\": ");
  ASSERT_NE(at, std::string::npos) << r->body;
  EXPECT_LE(std::stoull(r->body.substr(at + 15)), kCacheMb << 20) << r->body;
}

}  // namespace
