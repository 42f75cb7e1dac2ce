// The process-wide side of OutputFile: the record of named temporaries that
// a signal handler may read, the handler, and the standard descriptors.
#include "utils/internal/output_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <string>

#include "gridkit/utils/output_file.hpp"
#include "utils/internal/file_replacement.hpp"

namespace gridkit {
namespace detail {
namespace {

// An entry is free (0), being filled (1) or holds a temporary (2). A handler
// reads only entries in state 2, whose fields were written before it.
struct Entry {
  std::atomic<int> state{0};
  int dir = -1;
  std::array<char, 256> name{};
};

constexpr int free_entry = 0;
constexpr int filling = 1;
constexpr int recorded = 2;
static_assert(std::atomic<int>::is_always_lock_free);

std::array<Entry, 64> entries;

constexpr std::array<int, 4> cleanup_signals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Set while a DeferredSignals lives.
std::atomic<bool> deferring{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Removes every recorded temporary. Async-signal-safe.
void remove_recorded_temporaries() noexcept {
  const int saved = errno;
  for (Entry& e : entries) {
    if (e.state.load(std::memory_order_acquire) == recorded) {
      (void)::unlinkat(e.dir, e.name.data(), 0);
    }
  }
  errno = saved;
}

extern "C" void remove_and_die(int sig) {
  // On another thread than the one deferring signals: its steps end within
  // microseconds, and then its temporaries are renamed or gone.
  while (deferring.load(std::memory_order_acquire)) {
    const timespec pause{0, 50'000};
    (void)::nanosleep(&pause, nullptr);
  }
  remove_recorded_temporaries();
  // Blocked while this handler runs, the signal raised again comes once it
  // returns, now with the default action: the process ends as it would have.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

int record_temporary(int dir, std::string_view name) noexcept {
  if (name.size() >= Entry{}.name.size()) return -1;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    Entry& e = entries[k];
    int expected = free_entry;
    if (!e.state.compare_exchange_strong(expected, filling, std::memory_order_acquire)) continue;
    e.dir = dir;
    std::memcpy(e.name.data(), name.data(), name.size());
    e.name[name.size()] = '\0';
    e.state.store(recorded, std::memory_order_release);
    return static_cast<int>(k);
  }
  return -1;
}

void forget_temporary(int entry) noexcept {
  if (entry < 0) return;
  entries[static_cast<std::size_t>(entry)].state.store(free_entry, std::memory_order_release);
}

DeferredSignals::DeferredSignals() noexcept {
  sigset_t all;
  sigfillset(&all);
  // A fault's signal cannot wait: the kernel would end the process at once.
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&all, sig);
  (void)::pthread_sigmask(SIG_BLOCK, &all, &before_);
  deferring.store(true, std::memory_order_release);
}

void DeferredSignals::end() noexcept {
  if (!active_) return;
  active_ = false;
  deferring.store(false, std::memory_order_release);
  (void)::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace detail

bool OutputFile::open_standard_descriptors() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Every lower descriptor is open by now, so open() takes this one.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

SignalCleanup::SignalCleanup(std::string_view path) noexcept {
  try {
    const std::string name(path);
    const std::size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    dir_ = detail::above_standard(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir_ >= 0) slot_ = detail::record_temporary(dir_, name.substr(slash + 1));
  } catch (const std::bad_alloc&) {
    // Unrecorded: the temporary's maker alone removes it.
  }
}

SignalCleanup::~SignalCleanup() {
  detail::forget_temporary(slot_);
  if (dir_ >= 0) ::close(dir_);
}

void OutputFile::remove_temporaries_on_signal() noexcept {
  struct sigaction action {};
  action.sa_handler = detail::remove_and_die;
  sigemptyset(&action.sa_mask);
  // One handler at a time: a second signal waits for the first to end the
  // process.
  for (const int sig : detail::cleanup_signals) sigaddset(&action.sa_mask, sig);
  for (const int sig : detail::cleanup_signals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    (void)::sigaction(sig, &action, nullptr);
  }
}

}  // namespace gridkit
