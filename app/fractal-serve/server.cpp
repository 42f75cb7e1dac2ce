// The tiles are drawn inside a chunked content provider: its DataSink tells
// whether the connection is still open (httplib's is_writable looks at the
// socket), which a handler cannot. So a tile waits for a drawing thread and
// is drawn only while its browser still wants it: Leaflet closes the
// connection of a tile whose view moved on. The answer's status is sent
// before the provider runs, so everything that can refuse a tile is decided
// in the handler; past that, a failure can only close the connection.
#include "server.hpp"

#include <httplib.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <string_view>

#include "assets.hpp"
#include "colormaps.hpp"
#include "png_run.hpp"
#include "tile_request.hpp"

namespace fractal_serve {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* text_type = "text/plain; charset=utf-8";

// JSON string of a name (the names here need no escapes).
std::string json_string(std::string_view s) { return '"' + std::string(s) + '"'; }

// Built by hand as one JSON object. The separator is put before each colormap name but the first,
// so an empty list gives "[]".
std::string limits_json(int max_iterations) {
  std::string colormaps;
  for (const fractal_png::Colormap& m : fractal_png::colormaps()) {
    colormaps += (colormaps.empty() ? "" : ", ") + json_string(m.name);
  }
  return "{\"tile_size\": " + std::to_string(tile_size) +
         ", \"min_zoom\": 0, \"max_zoom\": " + std::to_string(max_zoom) +
         ", \"max_iterations\": " + std::to_string(max_iterations) +
         ", \"default_iterations\": " + std::to_string(default_iterations) +
         ", \"colormaps\": [" + colormaps +
         "], \"values\": [\"classic\", \"count\", \"smooth\"], \"default_values\": \"smooth\""
         ", \"maps\": [\"linear\", \"log\", \"cycle=P\"]"
         ", \"default_map\": {\"classic\": \"linear\", \"count\": \"log\", \"smooth\": \"log\"}"
         ", \"default_radius\": 10, \"version\": " +
         json_string(FRACTAL_SERVE_VERSION) + "}\n";
}

// The parameters of a URL's query, each split at its first '=' (httplib
// splits at every one, which cycle=P has) and decoded.
Query query_of(const std::string& target) {
  // Works on the raw target and decodes after splitting, so an encoded '&' or '=' stays part of
  // its value. "map=cycle=20" gives the name "map" and the value "cycle=20"; an item without '='
  // gets an empty value.
  Query query;
  const std::size_t mark = target.find('?');
  if (mark == std::string::npos) return query;
  httplib::detail::split(target.data() + mark + 1, target.data() + target.size(), '&',
                         [&query](const char* b, const char* e) {
                           const std::string_view item(b, static_cast<std::size_t>(e - b));
                           const std::size_t eq = item.find('=');
                           const std::string name(item.substr(0, eq));
                           const std::string value(eq == std::string_view::npos
                                                       ? std::string_view()
                                                       : item.substr(eq + 1));
                           query.emplace(httplib::detail::decode_url(name, true),
                                         httplib::detail::decode_url(value, true));
                         });
  return query;
}

void answer(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_content(why + '\n', text_type);
}

}  // namespace

// The floor of 32 holds up to 8 drawing threads; 16 of them give 64 connections.
int connection_threads(int threads) noexcept { return std::max(32, 4 * threads); }

// Blocks under 8 MiB come from the heap, and up to 64 MiB of free memory at its top is kept rather
// than returned. Setting the thresholds also turns off glibc's own adjustment of them.
void tune_memory(int threads) noexcept {
  mallopt(M_ARENA_MAX, std::max(2, threads));
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

// At least one slot is needed, or each tile not in the cache would wait until its deadline. The
// routes come last because they are registered on http_.
Server::Server(const ServerConfig& config)
    : config_(config),
      cache_(config.cache_bytes),
      http_(std::make_unique<httplib::Server>()),
      free_slots_(std::max(1, config.threads)) {
  const auto pool = static_cast<std::size_t>(connection_threads(config_.threads));
  // httplib takes ownership of the pool returned here; the size is captured by value.
  http_->new_task_queue = [pool] { return new httplib::ThreadPool(pool); };
  http_->set_keep_alive_max_count(1000);
  // An open connection holds a pool thread even when idle, so the short timeouts give threads back
  // to waiting connections.
  http_->set_keep_alive_timeout(2);
  http_->set_read_timeout(5);
  http_->set_write_timeout(5);
  http_->set_payload_max_length(0);
  http_->set_tcp_nodelay(true);
  // httplib's default adds SO_REUSEPORT, with which a second server would
  // share a port in use instead of failing to bind it.
  http_->set_socket_options([](int sock) {
    // SO_REUSEADDR lets a restarted server bind its port while connections of the previous run are
    // still in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  routes();
}

// Defined here, where httplib::Server is a complete type; the header only declares it, and
// unique_ptr cannot delete an incomplete type.
Server::~Server() = default;

int Server::bind(const std::string& address, int port) {
  if (port == 0) return http_->bind_to_any_port(address);
  return http_->bind_to_port(address, port) ? port : -1;
}

bool Server::listen() { return http_->listen_after_bind(); }

// The flag is set before the wake-up, so that a woken tile sees it in wanted() and gives up. One
// that misses the notice wakes by itself within 20 ms. The flag is not cleared again, so a stopped
// server draws no more tiles.
void Server::stop() {
  stopping_.store(true);
  slot_free_.notify_all();
  http_->stop();
}

// Each counter is read atomically by itself; the four together are not a snapshot of one moment.
Server::Counters Server::counters() const noexcept {
  return {drawn_.load(), stopped_.load(), cached_.load(), refused_.load()};
}

void Server::routes() {
  httplib::Server& http = *http_;
  // Checked before any route: what no path may be.
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    std::size_t header_bytes = 0;
    // The 4 stands for the ": " and the line end of each header: a name of 4 bytes with a value of
    // 9 counts 17.
    for (const auto& [name, value] : req.headers) header_bytes += name.size() + value.size() + 4;
    if (req.target.size() > max_target_bytes) {
      answer(res, 414,
             "URL: longer than " + std::to_string(max_target_bytes) + " bytes");
    } else if (header_bytes > max_header_bytes) {
      answer(res, 431,
             "headers: longer than " + std::to_string(max_header_bytes) + " bytes in all");
    } else if (req.method != "GET" && req.method != "HEAD") {
      answer(res, 405, "method: " + req.method + " is not served; only GET");
    } else if (req.path.find('\0') != std::string::npos ||
               req.path.find("..") != std::string::npos ||
               req.path.find('\\') != std::string::npos || req.path.find("//") != std::string::npos) {
      // httplib has already decoded the path, so "%2e%2e" is caught as well. The test is for the
      // characters anywhere, so "a..b" is refused too.
      answer(res, 400, "path: a path with '..', '//', '\\' or NUL is refused");
    } else {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    refused_.fetch_add(1);
    return httplib::Server::HandlerResponse::Handled;
  });
  http.set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& req, httplib::Response& res) {
    // An answer that has a body was written, and if refused counted, by the code that made it;
    // leaving it alone avoids counting it twice.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 404) {
      answer(res, 404, "path: nothing is served at " + req.path);
    } else {
      answer(res, res.status, "request: refused (HTTP " + std::to_string(res.status) + ")");
    }
    refused_.fetch_add(1);
    return httplib::Server::HandlerResponse::Handled;
  }));
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
        answer(res, 503, "server: out of memory for this request");
      });

  http.Get("/api/limits", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(limits_json(config_.max_iterations), "application/json");
    res.set_header("Cache-Control", "no-cache");
  });
  http.Get("/api/stats", [this](const httplib::Request&, httplib::Response& res) {
    const Counters c = counters();
    res.set_content("{\"drawn\": " + std::to_string(c.drawn) +
                        ", \"stopped\": " + std::to_string(c.stopped) +
                        ", \"cached\": " + std::to_string(c.cached) +
                        ", \"refused\": " + std::to_string(c.refused) +
                        ", \"cache_bytes\": " + std::to_string(cache_.bytes()) +
                        ", \"cache_tiles\": " + std::to_string(cache_.size()) + "}\n",
                    "application/json");
    res.set_header("Cache-Control", "no-store");
  });
  // The pattern takes any text without '/' as Z, X and Y, so that read_tile can name what is wrong
  // with it. httplib tries routes in the order of registration, so this one must precede the
  // catch-all.
  http.Get("/tile/([^/]+)/([^/]+)/([^/]+)\\.png", [this](const httplib::Request& req,
                                                         httplib::Response& res) {
    const Query query = query_of(req.target);
    TileRequest t = read_tile(req.matches[1].str(), req.matches[2].str(), req.matches[3].str(),
                              query, config_.max_iterations);
    if (!t.tile) {
      answer(res, 400, t.error);
      refused_.fetch_add(1);
      return;
    }
    res.set_header("Cache-Control", "public, max-age=86400");
    // The shared pointer keeps the picture alive while it is copied into the answer, whatever the
    // cache does meanwhile. A hit needs no drawing slot.
    if (const std::shared_ptr<const std::string> png = cache_.find(t.tile->key)) {
      cached_.fetch_add(1);
      res.set_content(*png, "image/png");
      return;
    }
    // The clock starts here, so time spent waiting for a slot counts against the tile's limit.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(tile_seconds);
    res.set_chunked_content_provider(
        "image/png", [this, tile = std::move(*t.tile), deadline](std::size_t,
                                                                 httplib::DataSink& sink) {
          // Asked both while waiting for a slot and by draw_tile; the socket is looked at last,
          // after the two cheaper tests.
          const auto wanted = [&] {
            return !stopping_.load() && Clock::now() < deadline && sink.is_writable();
          };
          {
            // A drawing thread, or the end of the wait.
            std::unique_lock<std::mutex> hold(slot_lock_);
            while (free_slots_ == 0) {
              if (!wanted()) {
                stopped_.fetch_add(1);
                return false;
              }
              // A closed connection or a passed deadline notifies nobody, so the wait is cut into
              // 20 ms pieces to test wanted() again. Giving up above returns without a slot, so
              // there is none to release.
              slot_free_.wait_for(hold, std::chrono::milliseconds(20));
            }
            // Taken under the lock, which ends with this block, so that drawing runs unlocked.
            --free_slots_;
          }
          const auto release = [this] {
            {
              const std::lock_guard<std::mutex> hold(slot_lock_);
              ++free_slots_;
            }
            slot_free_.notify_one();
          };
          std::shared_ptr<const std::string> png;
          // The status is already sent, so no exception can become a 503 here. It must not skip
          // release() below either, or the slot would be lost for good.
          try {
            if (std::optional<std::string> drawn = draw_tile(tile, wanted)) {
              png = std::make_shared<const std::string>(std::move(*drawn));
            }
          } catch (...) {
            // Out of memory: the connection is closed.
          }
          // Released before the picture is cached and written, so that a slow browser does not
          // hold a drawing slot.
          release();
          if (!png) {
            stopped_.fetch_add(1);
            return false;
          }
          // Counted and cached before the write: a tile whose browser leaves at this point is
          // still ready for the next request.
          drawn_.fetch_add(1);
          try {
            cache_.put(tile.key, png);
          } catch (...) {
            // Served all the same, only not kept.
          }
          if (!sink.write(png->data(), png->size())) return false;
          // Ends the chunked body; the whole picture goes out in one call of the provider.
          sink.done();
          return true;
        });
  });
  // Matches nearly everything, so it is registered last. Assets are passed with their size, since
  // a string_view need not end in NUL.
  http.Get("/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
    const Asset* a = find_asset(req.path);
    if (a == nullptr) {
      answer(res, 404, "path: nothing is served at " + req.path);
      refused_.fetch_add(1);
      return;
    }
    res.set_content(a->bytes.data(), a->bytes.size(), std::string(a->type));
    res.set_header("Cache-Control", "no-cache");
  });
}

}  // namespace fractal_serve
