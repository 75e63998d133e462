/*
 * Turns SIGTERM and SIGINT into an orderly end of the process. Blocked signals stay pending until
 * a detached thread collects them, so no signal handler is involved. That thread drains the
 * listener, watches the count of unfinished requests and ends the process itself.
 */
#include "cmd/quorvin/stop_signals.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cmd/quorvin/service_notify.hpp"
#include "internal/slog/logger.hpp"

namespace quorvin {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

const char* signalName(int number) { return number == SIGINT ? "SIGINT" : "SIGTERM"; }

[[noreturn]] void exitNow(int status) {
  std::fflush(stdout);
  // The I/O threads are still running: end without destructors under them.
  std::_Exit(status);
}

[[noreturn]] void drainThenExit(net::Listener& listener, std::chrono::seconds limit) {
  const sigset_t set = stopSignals();
  int first = -1;
  while (first < 0) first = sigwaitinfo(&set, nullptr);  // a debugger attaching interrupts it
  slog::Default().Info("stopping", slog::Attr("signal", signalName(first)),
                       slog::Attr("drainSeconds", std::int64_t(limit.count())));
  NotifyServiceManager("STOPPING=1");
  // Comes before the first count, so that newly accepted connections do not hold it up.
  listener.drain();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polled: the count lives with the I/O threads, which must not wait on anything.
  const timespec poll{0, 10'000'000};
  for (;;) {
    // Tested before the deadline: with a limit of 0, an idle listener still ends as fully
    // answered.
    const std::size_t left = listener.answering();
    if (left == 0) {
      slog::Default().Info("stopped: every request answered");
      exitNow(0);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      slog::Default().Error("stopped: drain time is up, requests cut",
                            slog::Attr("requests", std::uint64_t(left)));
      exitNow(0);
    }
    // Serves as the 10 ms pause between counts and as the watch for a second signal; a time-out
    // returns -1 and the loop goes on.
    const int second = sigtimedwait(&set, nullptr, &poll);
    if (second > 0) {
      slog::Default().Error("stopped at once: second signal",
                            slog::Attr("signal", signalName(second)),
                            slog::Attr("requests", std::uint64_t(left)));
      exitNow(1);
    }
  }
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopOnSignals(net::Listener& listener, std::chrono::seconds limit) {
  // The thread holds a reference, so the listener must last until the process ends.
  std::thread([&listener, limit] { drainThenExit(listener, limit); }).detach();
}

}  // namespace quorvin
