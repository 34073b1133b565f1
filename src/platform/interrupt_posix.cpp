// The interrupts are taken by a signal handler, which may only do what is
// safe in one: so the files to remove are kept in places allocated once, as
// the folder's descriptor and the name as the system takes it, each with an
// atomic state, and the handler only reads them and calls unlinkat, write,
// sigaction and raise. A thread of its own waiting in sigwait would be
// ordinary code, but it would take one of the threads the system grants the
// user, which the program's own work needs where they are few.
#include <platform/interrupt.hpp>
#include <platform/interrupt_posix.hpp>
#include <platform/interrupt_registry.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

namespace brv::platform {

namespace {

constexpr int INTERRUPTS[] = { SIGINT, SIGTERM, SIGHUP };

// More than the temporary files the program ever has at once: one
// temporary archive, or the files of an extraction written ahead of their
// turn (at most extract::PreparedFiles::LIMIT of them) and a partial file
// per writer.
constexpr std::size_t PLACES = 8192 + 256;
// A file name of the usual file systems (255 bytes) and its terminating NUL.
constexpr std::size_t NAME_CAPACITY = 256;

enum : int
{
  FREE,
  READY,
};

// All zero until used, so that the table costs no page of memory before
// then (and none of the program file): a place is taken only when a file
// is registered, the lowest free one first, so the pages in use are as few
// as the files registered at once.
struct Place
{
  std::atomic<int> state{ FREE };
  int dir = 0;
  std::array<char, NAME_CAPACITY> name{};
};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

std::array<Place, PLACES> g_places;

// Which places are taken, one bit each; only ordinary code reads these.
constexpr std::size_t WORD_BITS = 64;
static_assert(PLACES % WORD_BITS == 0);
std::array<std::atomic<std::uint64_t>, PLACES / WORD_BITS> g_taken{};

// How long an interrupt waits for the holds under way. They take a few
// system calls; one that hangs (a file system that stopped answering) does
// not keep the program from ending.
constexpr std::int64_t HOLD_WAIT_NS = 2'000'000'000;

std::int64_t monotonic_ns()
{
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{ now.tv_sec } * 1'000'000'000 + now.tv_nsec;
}

void wait_for_holds()
{
  const std::int64_t start = monotonic_ns();
  while (InterruptRegistry::holds_under_way() && monotonic_ns() - start < HOLD_WAIT_NS) {
  }
}

// This thread's interrupt mask before its outermost InterruptHold.
thread_local sigset_t t_previous_mask;

sigset_t interrupt_set()
{
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : INTERRUPTS) {
    sigaddset(&set, signal);
  }
  return set;
}

// Removes what is registered, ends an open line of the bar and ends the
// process by `signal` with its default action. The other threads go on
// meanwhile, but no InterruptHold begins from here on and those under way
// are waited for: every file to remove is registered before the removal,
// and none is placed for good during it. The three interrupts are
// blocked on this thread meanwhile (sa_mask), so the signal raised here
// arrives as soon as the handler returns; should another thread take a
// second interrupt at the same time, both remove the same files and the
// first signal to arrive ends the process. A place released and reused
// while the handler reads it gives a torn name, which unlinkat does not
// find.
void on_interrupt(int signal)
{
  InterruptRegistry::interrupt_taken();
  wait_for_holds();
  for (Place& place : g_places) {
    if (place.state.load(std::memory_order_acquire) == READY) {
      ::unlinkat(place.dir, place.name.data(), 0);
    }
  }
  if (InterruptRegistry::line_open()) {
    (void)!::write(STDERR_FILENO, "\n", 1);
  }
  struct sigaction fallback
  {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

} // namespace

void handle_interrupts()
{
  struct sigaction action
  {};
  action.sa_handler = on_interrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : INTERRUPTS) {
    sigaddset(&action.sa_mask, signal);
  }
  for (const int signal : INTERRUPTS) {
    struct sigaction current
    {};
    // A signal the caller has the program ignore (nohup, a background job
    // of a shell without job control) stays ignored.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      ::sigaction(signal, &action, nullptr);
    }
  }
}

void InterruptRegistry::release(std::uint64_t id)
{
  const std::size_t i = id - 1;
  g_places[i].state.store(FREE, std::memory_order_release);
  g_taken[i / WORD_BITS].fetch_and(~(std::uint64_t{ 1 } << (i % WORD_BITS)),
                                   std::memory_order_release);
}

void InterruptRegistry::hold_back_on_this_thread()
{
  const sigset_t interrupts = interrupt_set();
  ::pthread_sigmask(SIG_BLOCK, &interrupts, &t_previous_mask);
}

void InterruptRegistry::let_through_on_this_thread()
{
  ::pthread_sigmask(SIG_SETMASK, &t_previous_mask, nullptr);
}

namespace posix {

InterruptRemoval remove_on_interrupt(int dir, std::string_view name)
{
  if (name.size() >= NAME_CAPACITY) {
    return {};
  }
  for (std::size_t word = 0; word < g_taken.size(); ++word) {
    std::uint64_t taken = g_taken[word].load(std::memory_order_relaxed);
    while (taken != ~std::uint64_t{ 0 }) {
      const std::uint64_t bit = std::uint64_t{ 1 } << std::countr_one(taken);
      if (!g_taken[word].compare_exchange_weak(taken, taken | bit, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
        continue;
      }
      const std::size_t i = word * WORD_BITS + static_cast<std::size_t>(std::countr_zero(bit));
      Place& place = g_places[i];
      place.dir = dir;
      std::memcpy(place.name.data(), name.data(), name.size());
      place.name[name.size()] = '\0';
      place.state.store(READY, std::memory_order_release);
      return InterruptRegistry::removal(i + 1);
    }
  }
  return {};
}

} // namespace posix

} // namespace brv::platform
