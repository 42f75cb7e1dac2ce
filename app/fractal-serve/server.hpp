// The explorer's HTTP server: the page, its assets, the limits and the tiles.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tile_cache.hpp"

namespace httplib {
class Server;
}

namespace fractal_serve {

struct ServerConfig {
  int threads = 1;  // tiles drawn at once, >= 1
  std::size_t cache_bytes = 0;
  int max_iterations = 1;
};

// Connections served at once for `threads` drawing threads: each keeps a
// thread of its own while open, most of them waiting for a drawing thread.
int connection_threads(int threads) noexcept;

// Sets malloc for a server of `threads` drawing threads: at most that many
// arenas (at least 2), for every connection's thread would otherwise get
// one, each keeping what it freed, so that memory grew with the connections
// and not with the tiles drawn at once; and a tile's buffers (a few hundred
// KB each) taken from the heap and kept there, not mapped and unmapped for
// each tile, whose page faults cost a tenth of its time and serialise the
// drawing threads. Process-wide; call before the threads start.
void tune_memory(int threads) noexcept;

// Seconds a tile may take, from its request on, before its drawing stops and
// its connection is closed without an answer.
inline constexpr int tile_seconds = 30;

// Answers, on connection_threads(threads) threads of its own:
//   GET /                        the page
//   GET /static/NAME             its assets
//   GET /api/limits              the limits, JSON
//   GET /api/stats               the counters below, JSON
//   GET /tile/Z/X/Y.png?...      a tile (tile_request.hpp), from the cache or
//                                drawn on one of `threads` drawing threads
// and to anything else a 4xx answer whose text/plain body says why, naming
// the parameter or the part of the request: 400 for a bad parameter or path
// ("..", NUL), 404 for a path outside these, 405 for another method, 414
// for a URL over max_target_bytes, 431 for headers over max_header_bytes. A tile whose connection is closed before or while it is
// drawn is not drawn further (it is asked between pieces of the drawing).
// Never throws from a request; an exception a request raises (memory) closes
// that request's connection only.
class Server {
 public:
  static constexpr std::size_t max_target_bytes = 2048;
  static constexpr std::size_t max_header_bytes = 8192;

  explicit Server(const ServerConfig& config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds `address` (numeric or a name) at `port` (0: a free one). Returns
  // the port, or -1 when it cannot be bound.
  int bind(const std::string& address, int port);

  // Serves until stop(); returns false when listening failed.
  bool listen();

  // Makes listen() return, after the requests under way end: drawing stops at
  // once. Safe from any thread.
  void stop();

  struct Counters {
    std::uint64_t drawn = 0;    // tiles drawn to the end
    std::uint64_t stopped = 0;  // tiles whose drawing stopped (connection closed, time, stop())
    std::uint64_t cached = 0;   // tiles answered from the cache
    std::uint64_t refused = 0;  // 4xx answers
  };
  Counters counters() const noexcept;

 private:
  void routes();

  const ServerConfig config_;
  TileCache cache_;
  std::unique_ptr<httplib::Server> http_;
  std::atomic<bool> stopping_{false};
  // Drawing threads free.
  std::mutex slot_lock_;
  std::condition_variable slot_free_;
  int free_slots_;
  std::atomic<std::uint64_t> drawn_{0};
  std::atomic<std::uint64_t> stopped_{0};
  std::atomic<std::uint64_t> cached_{0};
  std::atomic<std::uint64_t> refused_{0};
};

}  // namespace fractal_serve
