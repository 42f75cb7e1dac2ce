// fractal-serve as a program over HTTP: its page and assets, its limits and
// their answers, paths that try to leave the page's own, tiles against the
// pixels of fractal --png, a tile dropped while drawn, and its signals.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serve_process.hpp"
#include "support/child_process.hpp"
#include "support/png_pixels.hpp"
#include "support/scratch_dir.hpp"

namespace {

using gridkit::test::ServeProcess;

// One request written as it stands on a connection of its own (no client
// tidies its path), and the answer's status and body.
struct RawAnswer {
  // Stays 0 when no connection is made or the answer does not begin with "HTTP/1.1 ", so a test
  // that expects a real status then fails.
  int status = 0;
  // What follows the first blank line, just as it came off the socket; empty when no blank line
  // arrives.
  std::string body;
};
// Reads until the server closes the connection, so the request has to carry "Connection: close";
// on a connection kept alive the read would wait for as long as the server holds it open.
RawAnswer raw_request(int port, const std::string& request) {
  RawAnswer a;
  // SOCK_CLOEXEC keeps the socket out of the child programs that the tests start.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    if (fd >= 0) ::close(fd);
    return a;
  }
  std::size_t sent = 0;
  // send may take just a part of the text, so the loop goes on from the first byte not yet taken.
  while (sent < request.size()) {
    // A server may refuse a long request and close before it has read it all. MSG_NOSIGNAL turns
    // that into a failed send, where SIGPIPE would end the test program.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // Leaves the loop and not the function: an answer sent before the close can still be read
    // below.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  std::array<char, 4096> buf{};
  // Both the end of the stream (0) and an error (-1) end the loop, and what arrived before is
  // kept.
  for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) {
    answer.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The prefix is nine characters long, so the three digits of the status start at index 9:
  // "HTTP/1.1 404 Not Found" gives 404.
  if (answer.rfind("HTTP/1.1 ", 0) == 0) a.status = std::stoi(answer.substr(9, 3));
  const std::size_t body = answer.find("\r\n\r\n");
  if (body != std::string::npos) a.body = answer.substr(body + 4);
  return a;
}

// The extra headers go in as they stand, so each needs its own "\r\n" at the end; without it the
// Connection line would run on from the last of them.
RawAnswer get_raw(int port, const std::string& target, const std::string& headers = "") {
  return raw_request(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers +
                               "Connection: close\r\n\r\n");
}

// One server serves a whole test suite. gtest runs the set-up for each suite, and the suites
// derived from this class, such as Limits/RefusalTest and Traversal/RefusalTest, count separately,
// so each starts and ends a server of its own.
class ServeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Port 0 lets the system pick a free port, which the tests read back with port(). Other tests
    // rest on the limit of 1000: /api/limits has to report it, and a request for 1001 iterations
    // has to be refused.
    server_ = new ServeProcess({"--port", "0", "--threads", "2", "--cache-mb", "8",
                                "--max-iterations", "1000"});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Each call makes a new client and so a new connection. The 30 seconds leave time for a tile to
  // be drawn before the answer comes.
  static httplib::Client client() {
    httplib::Client c(server_->host(), server_->port());
    c.set_read_timeout(30);
    return c;
  }
  static ServeProcess* server_;
};
ServeProcess* ServeTest::server_ = nullptr;

TEST_F(ServeTest, FirstLineIsTheLoopbackUrlAndTheLimitsDescribeIt) {
  EXPECT_EQ(server_->url().rfind("http://127.0.0.1:", 0), 0u) << server_->url();
  EXPECT_EQ(server_->url().back(), '/');
  EXPECT_EQ(server_->err(), "");  // no warning on loopback
  const httplib::Result r = client().Get("/api/limits");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  // Each part is looked for by itself, so the order of the fields is free while the spacing inside
  // a part is not. The list of maps has no histogram, in line with the refusal of map=histogram
  // below.
  for (const char* part : {"\"tile_size\": 256", "\"max_zoom\": 46", "\"max_iterations\": 1000",
                           "\"colormaps\": [\"viridis\", \"magma\", \"grey\"]",
                           "\"maps\": [\"linear\", \"log\", \"cycle=P\"]", "\"version\": \""}) {
    EXPECT_NE(r->body.find(part), std::string::npos) << part << " in " << r->body;
  }
}

TEST_F(ServeTest, ServesThePageAndTheMapLibraryFromTheProgram) {
  httplib::Client c = client();
  const httplib::Result page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("/static/leaflet.js"), std::string::npos);
  // Byte for byte the packaged files.
  for (const std::string name : {"leaflet.js", "leaflet.css", "images/layers.png"}) {
    const httplib::Result r = c.Get("/static/" + name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->status, 200) << name;
    // Compared inside EXPECT_TRUE, so that a mismatch prints the name and not the bytes of a whole
    // picture.
    EXPECT_TRUE(r->body == gridkit::test::read_file(std::string(GRIDKIT_LEAFLET_DIR) + '/' + name))
        << name;
  }
}

// A request target, written with its escapes intact, and the answer it must get. An empty start
// matches any body, for cases where just the status counts.
struct Refusal {
  std::string target;
  int status;
  const char* starts;  // the body's start
  std::string headers = {};
};

// Takes WithParamInterface and not TestWithParam, because the latter brings in ::testing::Test a
// second time beside the one from ServeTest.
class RefusalTest : public ServeTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, AnswersWithTheStatusAndTheReason) {
  const Refusal& c = GetParam();
  const RawAnswer a = get_raw(server_->port(), c.target, c.headers);
  // Cut to 80 characters, since some targets run to thousands.
  EXPECT_EQ(a.status, c.status) << c.target.substr(0, 80) << ": " << a.body;
  EXPECT_EQ(a.body.rfind(c.starts, 0), 0u) << a.body;
  // And the server lives on.
  const httplib::Result r = client().Get("/api/limits");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// Several cases sit just past a limit: 1001 iterations against 1000, zoom 47 against a max_zoom of
// 46. The tile number 35184372088832 is 2^45. In the 431 case no header is too long by itself; the
// three of about 3000 bytes pass 8192 together.
INSTANTIATE_TEST_SUITE_P(
    Limits, RefusalTest,
    ::testing::Values(
        Refusal{"/tile/1/0/0.png?iterations=1001", 400,
                "iterations: 1001 is above this server's limit of 1000 (--max-iterations)"},
        Refusal{"/tile/1/0/0.png?iterations=", 400, "iterations: '' is not a whole number"},
        Refusal{"/tile/1/0/0.png?map=histogram", 400, "map: histogram"},
        Refusal{"/tile/1/0/0.png?colour=red", 400, "colour: unknown parameter"},
        Refusal{"/tile/47/0/0.png", 400, "z: zoom 47 is past the limit of double precision"},
        Refusal{"/tile/0/35184372088832/0.png", 400, "x: tile 35184372088832 lies past the limit"},
        Refusal{"/tile/1/0/0", 404, "path: nothing is served at /tile/1/0/0"},
        Refusal{"/tile/1/0/0/0.png", 404, "path: nothing is served"},
        Refusal{"/index.html", 404, "path: nothing is served"},
        Refusal{"/static/", 404, "path: nothing is served"},
        Refusal{"/tile/0/0/0.png?" + std::string(3000, 'a'), 414, "URL: longer than 2048 bytes"},
        Refusal{"/" + std::string(9000, 'a'), 414, ""},  // httplib's own limit, past ours
        Refusal{"/", 431, "headers: longer than 8192 bytes", "A: " + std::string(3000, 'a') +
                "\r\nB: " + std::string(3000, 'b') + "\r\nC: " + std::string(3000, 'c') +
                "\r\n"}));

// The escapes %2e, %2f and %5c stand for a dot, a slash and a backslash, in either case of letter.
// The last target would lead back to a served asset if its '..' were resolved, yet it gets 400:
// such paths are refused, not tidied.
INSTANTIATE_TEST_SUITE_P(
    Traversal, RefusalTest,
    ::testing::Values(Refusal{"/../etc/passwd", 400, "path: a path with '..'"},
                      Refusal{"/static/../../etc/passwd", 400, "path: a path with '..'"},
                      Refusal{"/static/%2e%2e/%2e%2e/etc/passwd", 400, "path: a path with '..'"},
                      Refusal{"/static/..%2f..%2fetc%2fpasswd", 400, "path: a path with '..'"},
                      Refusal{"/static/%2E%2E%5Cleaflet.js", 400, "path: a path with '..'"},
                      Refusal{"/static/images%5c..%5c..%5cx", 400, "path: a path with '..'"},
                      Refusal{"/static/leaflet.js%00.png", 400, "path: a path with"},
                      Refusal{"//etc/passwd", 400, "path: a path with"},
                      // Decoded once only: the text "%2e%2e" names no asset.
                      Refusal{"/static/%252e%252e/leaflet.js", 404, "path: nothing is served"},
                      Refusal{"/etc/passwd", 404, "path: nothing is served at /etc/passwd"},
                      Refusal{"/static/../static/leaflet.js", 400, "path: a path with '..'"}));

// The path is one that GET serves, so the 405 is owed to the method alone. Content-Length: 0 makes
// the request complete without a body.
TEST_F(ServeTest, RefusesOtherMethods) {
  const RawAnswer a = raw_request(
      server_->port(),
      "POST /tile/0/0/0.png HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.body.rfind("method: POST is not served", 0), 0u) << a.body;
}

// A double as the shortest text that reads back as it, as the page writes
// the command.
std::string shortest(double v) {
  // The shortest form of a double takes at most 24 characters, so 32 are enough. to_chars writes
  // no terminating zero; the end of the string is the pointer it returns.
  std::array<char, 32> buf{};
  return {buf.data(), std::to_chars(buf.data(), buf.data() + buf.size(), v).ptr};
}

// The query and the drawing options have to state the same choices in their two spellings, or the
// pixels differ for a reason that is not the server's.
struct Crop {
  int z;
  long long x;  // the top left tile of a block of 2 x 2
  long long y;
  std::string query;
  std::vector<std::string> drawing;  // the same as fractal's options
};

class TileCropTest : public ServeTest, public ::testing::WithParamInterface<Crop> {};

TEST_P(TileCropTest, EqualsThePixelsOfFractalPng) {
  const Crop& c = GetParam();
  // The 512 x 512 picture of the four tiles: pixel columns X = 256 x ...
  // 256 x + 511, rows likewise, the top row at y = -Y 2^-(z+6).
  const auto at = [&c](long long pixel) { return std::ldexp(static_cast<double>(pixel), -(c.z + 6)); };
  const long long left = c.x * 256;
  const long long top = c.y * 256;
  // The window runs from the first pixel to the last, which is 511 steps and not 512. Tile rows
  // count downwards while y grows upwards, so the lower bound comes from the bottom row. For z =
  // 2, x = -2, y = -1 the step is 1/256, and the window is -2,-0.00390625,-0.99609375,1.
  const std::string window = shortest(at(left)) + ',' + shortest(at(left + 511)) + ',' +
                             shortest(-at(top + 511)) + ',' + shortest(-at(top));
  gridkit::test::ScratchDir dir;
  std::vector<std::string> args = {"--png", "whole.png", "--size", "512", "--window", window,
                                   "--quiet"};
  args.insert(args.end(), c.drawing.begin(), c.drawing.end());
  // The program runs in the scratch directory, so the relative name whole.png lands where dir.file
  // finds it.
  const gridkit::test::ChildResult run = gridkit::test::run_program(FRACTAL_EXE, dir.str(), {}, args);
  ASSERT_TRUE(run.exited && run.exit_status == 0) << run.setup_error << run.err;
  const gridkit::test::PngPixels whole = gridkit::test::png_pixels(dir.file("whole.png"));
  // The sizes are asserted before the pointer arithmetic below, which would read out of bounds in
  // a smaller picture.
  ASSERT_EQ(whole.width, 512);
  ASSERT_EQ(whole.height, 512);

  // The qualified name is needed: inside its own initialiser, plain client would mean the new
  // variable and not the function.
  httplib::Client client = ServeTest::client();
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      const std::string target = "/tile/" + std::to_string(c.z) + '/' + std::to_string(c.x + dx) +
                                 '/' + std::to_string(c.y + dy) + ".png?" + c.query;
      const httplib::Result r = client.Get(target);
      ASSERT_TRUE(r) << target;
      ASSERT_EQ(r->status, 200) << target << ": " << r->body;
      EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
      const gridkit::test::PngPixels tile = gridkit::test::png_pixels_of(r->body);
      ASSERT_EQ(tile.width, 256);
      ASSERT_EQ(tile.height, 256);
      for (int row = 0; row < 256; ++row) {
        // A row of the whole picture has 512 pixels and a tile's has 256, so rows are compared one
        // at a time, at 3 bytes a pixel. For dx = dy = 1 and row 0 the start is pixel 256 * 512 +
        // 256 = 131328, byte 393984.
        const auto* from = whole.rgb.data() + 3 * ((256 * dy + row) * 512 + 256 * dx);
        const auto* mine = tile.rgb.data() + 3 * row * 256;
        // Asserted, so the first differing row ends the test in place of up to 256 failures for
        // each tile.
        ASSERT_TRUE(std::equal(mine, mine + 3 * 256, from)) << target << " row " << row;
      }
      // Asked again, the same bytes from the cache.
      const httplib::Result again = client.Get(target);
      ASSERT_TRUE(again);
      EXPECT_TRUE(again->body == r->body) << target;
    }
  }
}

// In a query such as map=cycle=16 the name ends at the first '=', and the value is cycle=16, as on
// the command line.
INSTANTIATE_TEST_SUITE_P(
    Views, TileCropTest,
    ::testing::Values(
        // The default view's upper left, smooth values in a cycle of 16.
        Crop{2, -2, -1, "values=smooth&map=cycle=16", {"--values", "smooth", "--map", "cycle=16"}},
        // Deeper, off the axes, count values, another map and interior.
        Crop{9,
             -361,
             -54,
             "iterations=300&values=count&map=cycle=7.5&colormap=magma&interior=ff8000",
             {"--iterations", "300", "--values", "count", "--map", "cycle=7.5", "--colormap",
              "magma", "--interior", "ff8000"}},
        // A Julia set and its own radius.
        Crop{3,
             -1,
             -1,
             "julia=-0.8,0.156&values=smooth&map=cycle=5&radius=4&colormap=grey",
             {"--julia=-0.8,0.156", "--values", "smooth", "--map", "cycle=5", "--radius", "4",
              "--colormap", "grey"}}));

// The counters of /api/stats.
struct Stats {
  // -1 means that the counter could not be read, which is neither of the values the tests expect
  // and keeps the wait for a stopped tile going.
  long drawn = -1;
  long stopped = -1;
};
Stats stats(httplib::Client& c) {
  Stats s;
  const httplib::Result r = c.Get("/api/stats");
  if (!r || r->status != 200) return s;
  const auto field = [&r](const std::string& name) {
    // The number starts after the name, its two quotes, the colon and the space: for "drawn" that
    // is 5 + 4 = 9 characters on. stol stops at the first character that is no digit.
    const std::size_t at = r->body.find('"' + name + "\": ");
    return at == std::string::npos ? -1L : std::stol(r->body.substr(at + name.size() + 4));
  };
  s.drawn = field("drawn");
  s.stopped = field("stopped");
  return s;
}

// Has a server of its own, since the shared one allows 1000 iterations. With a single thread, a
// tile still being drawn would hold up the one asked for at the end.
TEST(ServeDropTest, ADroppedTileStopsDrawingAndTheServerLivesOn) {
  // A Siegel disc's points turn round it for ever: the tile needs every one
  // of its ten million iterations, for many seconds.
  ServeProcess server({"--port", "0", "--threads", "1", "--max-iterations", "10000000"});
  // The counters are read over this connection, apart from the one that is dropped.
  httplib::Client c(server.host(), server.port());
  const std::string slow =
      "/tile/1/0/-1.png?iterations=10000000&julia=-0.390540870218399,-0.586787907346969";
  {
    httplib::Client impatient(server.host(), server.port());
    // Zero seconds and 300,000 microseconds: 0.3 s, far less than the tile takes.
    impatient.set_read_timeout(0, 300'000);
    const httplib::Result r = impatient.Get(slow);
    EXPECT_FALSE(r);  // gave up, closing the connection
  }
  const auto dropped = std::chrono::steady_clock::now();
  Stats s;
  // The assignment keeps the last counters read for the checks below. The limit of 10 seconds
  // makes a tile that never stops a failed check and not an endless wait.
  while ((s = stats(c)).stopped < 1 &&
         std::chrono::steady_clock::now() - dropped < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Together these say that a dropped tile is counted as stopped and not as drawn as well.
  EXPECT_EQ(s.stopped, 1);
  EXPECT_EQ(s.drawn, 0);
  // Stopped within a few rounds of the drop (a round is about a fifth of a
  // second), where the whole tile takes far longer.
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, std::chrono::seconds(3));
  // The one drawing thread is free again.
  const httplib::Result r = c.Get("/tile/0/0/0.png");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The count is 1 and not 2: the tile just finished, without the dropped one.
  EXPECT_EQ(stats(c).drawn, 1);
}

// Each signal gets a fresh server, since the one before has ended.
TEST(ServeSignalTest, SigintAndSigtermStopItWithinASecond) {
  for (const int sig : {SIGINT, SIGTERM}) {
    ServeProcess server({"--port", "0"});
    httplib::Client c(server.host(), server.port());
    // The client outlives the stop, so the server has an idle connection open when the signal
    // comes and must not wait for it to close.
    ASSERT_TRUE(c.Get("/tile/0/0/0.png"));  // a connection kept alive
    // Waits longer than the one second allowed below, so that a stop taking, say, two seconds
    // shows up with its time.
    const ServeProcess::End end = server.stop(sig, std::chrono::seconds(5));
    EXPECT_TRUE(end.ended);
    // Tells an exit of the program's own from a death by the signal, which would leave no exit
    // status to check.
    EXPECT_TRUE(end.exited) << "signal " << end.signal;
    EXPECT_EQ(end.status, 0);
    EXPECT_LT(end.seconds, 1.0) << "signal " << sig;
  }
}

TEST(ServeCommandLineTest, WarnsOffLoopbackAndRefusesBadOptions) {
  {
    ServeProcess server({"--bind", "0.0.0.0", "--port", "0"});
    EXPECT_EQ(server.url().rfind("http://0.0.0.0:", 0), 0u);
    EXPECT_NE(server.err().find("warning: listening on 0.0.0.0"), std::string::npos)
        << server.err();
    EXPECT_NE(server.err().find("no authentication"), std::string::npos);
  }
  gridkit::test::ScratchDir dir;
  // The arguments, and the start of the message that follows "fractal-serve: ".
  struct Bad {
    std::vector<std::string> args;
    const char* says;
  };
  for (const Bad& b : {Bad{{"--port", "65536"}, "option '--port' needs a whole number from 0 to 65535"},
                       Bad{{"--threads", "-1"}, "option '--threads' needs a whole number"},
                       Bad{{"--cache-mb", "lots"}, "option '--cache-mb' needs a whole number"},
                       Bad{{"--max-iterations", "0"}, "option '--max-iterations' needs"},
                       Bad{{"--bind"}, "option '--bind' needs an address"},
                       Bad{{"--colour"}, "unknown option '--colour'"},
                       Bad{{"extra"}, "unexpected argument 'extra'"}}) {
    const gridkit::test::ChildResult r =
        gridkit::test::run_program(FRACTAL_SERVE_EXE, dir.str(), {}, b.args);
    EXPECT_TRUE(r.exited);
    // Status 2 marks a command line that is refused; the failures to write the URL or to listen,
    // further down, give 1.
    EXPECT_EQ(r.exit_status, 2) << b.args[0];
    EXPECT_EQ(r.err.rfind(std::string("fractal-serve: ") + b.says, 0), 0u) << r.err;
    // Nothing may stand on standard output, where a caller would look for the URL.
    EXPECT_EQ(r.out, "");
  }
  // No standard output to say the URL on: status 1, at once.
  const gridkit::test::ChildResult mute = gridkit::test::run_program(
      FRACTAL_SERVE_EXE, dir.str(),
      [] { return ::close(STDOUT_FILENO) == 0 ? std::string() : std::string("close"); },
      {"--port", "0"});
  // The hook passed above closes standard output and returns an empty text on success, or "close"
  // when that step fails.
  EXPECT_TRUE(mute.exited);
  EXPECT_EQ(mute.exit_status, 1);
  EXPECT_EQ(mute.err, "fractal-serve: cannot write the URL to standard output\n");
  // A port that is taken: status 1, one line.
  ServeProcess first({"--port", "0"});
  // The first server has to stay alive until this run returns, as it is what holds the port.
  const gridkit::test::ChildResult taken = gridkit::test::run_program(
      FRACTAL_SERVE_EXE, dir.str(), {}, {"--port", std::to_string(first.port())});
  EXPECT_TRUE(taken.exited);
  EXPECT_EQ(taken.exit_status, 1);
  // Just the start is compared, because the port differs from run to run.
  EXPECT_EQ(taken.err.rfind("fractal-serve: cannot listen on 127.0.0.1 port", 0), 0u) << taken.err;
}

}  // namespace
