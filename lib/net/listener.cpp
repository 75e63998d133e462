#include "lib/net/listener.hpp"

#include <netdb.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <charconv>
#include <thread>

#include "lib/log/text_log.hpp"
#include "lib/net/buffer_pool.hpp"
#include "lib/net/connection.hpp"
#include "lib/net/net_error.hpp"
#include "lib/net/send_batch.hpp"
#include "lib/net/socket.hpp"
#include "lib/net/upstream.hpp"

namespace quorvin::net {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock,
                                         asio::wait_traits<std::chrono::steady_clock>, Executor>;

Result<Tcp::endpoint> listen_endpoint(std::string_view address, const std::string& context) {
  if (address.empty()) address = ":80";
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return Error::New(context + ": address " + std::string(address) + ": missing port in address");
  }
  std::string host(address.substr(0, colon));
  const std::string port_text(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
    const servent* service = getservbyname(port_text.c_str(), "tcp");
    if (service == nullptr) {
      return Error::New(context + ": lookup tcp/" + port_text + ": unknown port");
    }
    port = ntohs(uint16_t(service->s_port));
  }
  if (host.empty()) return Tcp::endpoint(Tcp::v6(), uint16_t(port));
  error_code parse_ec;
  const auto ip = asio::ip::make_address(host, parse_ec);
  if (!parse_ec) return Tcp::endpoint(ip, uint16_t(port));
  asio::io_context io;
  Tcp::resolver resolver(io);
  error_code resolve_ec;
  const auto results = resolver.resolve(host, "", resolve_ec);
  if (resolve_ec || results.empty()) {
    return Error::New(context + ": lookup " + host + ": no such host");
  }
  // Prefer IPv4, as a host name usually means its first IPv4 address.
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4())
      return Tcp::endpoint(entry.endpoint().address(), uint16_t(port));
  }
  return Tcp::endpoint(results.begin()->endpoint().address(), uint16_t(port));
}

// Opens and binds one socket; `reuse_port` lets the acceptors of all I/O threads share the port.
error_code bind_socket(Acceptor& acceptor, const Tcp::endpoint& endpoint, bool reuse_port,
                       const char*& step) {
  error_code ec;
  step = "socket";
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return ec;
  acceptor.set_option(Acceptor::reuse_address(true), ec);
  if (reuse_port) acceptor.set_option(ReusePort(true), ec);
  if (endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
    acceptor.set_option(asio::ip::v6_only(false), ec);
  }
  step = "bind";
  acceptor.bind(endpoint, ec);
  if (ec) return ec;
  step = "listen";
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

// One I/O thread per core this process may run on (taskset, cgroup cpusets), not per core of
// the machine: surplus threads on the same cores only contend.
unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

struct Listener::Loop {
  // One thread runs the context and every socket operation starts on it, so the reactor needs
  // no lock per operation; posting and stopping from other threads stay safe.
  asio::io_context context{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  Acceptor acceptor{context.get_executor()};
  std::atomic<std::size_t> connections{0};  // open connections served by this loop
  ConnectionGauge gauge;
};

Listener::~Listener() = default;

Result<std::unique_ptr<Listener>> Listener::Open(std::string_view address, unsigned threads) {
  const std::string context = "listen tcp " + std::string(address.empty() ? ":80" : address);
  auto endpoint = listen_endpoint(address, context);
  if (!endpoint) return endpoint.error();
  if (threads == 0) threads = usable_cores();

  // A probe without SO_REUSEPORT fails when another process holds the port (sharing it would
  // hide that), and fixes the port when the address asks for any.
  const char* step = "";
  asio::io_context probe_context;
  Acceptor probe(probe_context.get_executor());
  error_code ec = bind_socket(probe, *endpoint, false, step);
  if (ec && endpoint->address().is_v6() && endpoint->address().is_unspecified() &&
      step == std::string_view("socket")) {
    *endpoint = Tcp::endpoint(Tcp::v4(), endpoint->port());  // no IPv6 on this machine
    probe = Acceptor(probe_context.get_executor());
    ec = bind_socket(probe, *endpoint, false, step);
  }
  if (ec) return Error::New(context + ": " + step + ": " + lower_message(ec));
  endpoint->port(probe.local_endpoint().port());
  probe.close();

  std::unique_ptr<Listener> listener(new Listener);
  listener->port_ = endpoint->port();
  for (unsigned i = 0; i < threads; ++i) {
    auto loop = std::make_unique<Loop>();
    loop->gauge.draining = &listener->draining_;
    SendBatch::of(loop->context.get_executor()).gather_while(loop->gauge.answering);
    ec = bind_socket(loop->acceptor, *endpoint, true, step);
    if (!ec) loop->acceptor.non_blocking(true, ec);
    if (ec) return Error::New(context + ": " + step + ": " + lower_message(ec));
    listener->loops_.push_back(std::move(loop));
  }
  return listener;
}

namespace {

// Serves the connection on `executor` and counts it in `connections` until it ends, without a
// coroutine frame of its own (an idle connection holds only its own frames).
void serve_on(std::atomic<std::size_t>& connections, ConnectionGauge& gauge,
              const Executor& executor, Socket socket, const Handler& handler);

// A connection that went quiet waits for its client with its socket alone, and is served
// afresh once the client sends (or closes).
void park(std::atomic<std::size_t>& connections, ConnectionGauge& gauge, Socket socket,
          const Handler& handler) {
  auto parked = std::make_unique<Socket>(std::move(socket));
  Socket& waiting = *parked;
  auto wake = [&connections, &gauge, &handler, parked = std::move(parked)](error_code ec) {
    if (ec) {
      connections.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    const Executor executor = parked->get_executor();
    serve_on(connections, gauge, executor, std::move(*parked), handler);
  };
  // Allocated as asked: Asio would otherwise take one of the thread's recycled blocks, sized for
  // busier operations than this wait, and hold it while the connection waits.
  waiting.async_wait(Tcp::socket::wait_read,
                     asio::bind_allocator(PooledAllocator<void>(), std::move(wake)));
}

void serve_on(std::atomic<std::size_t>& connections, ConnectionGauge& gauge,
              const Executor& executor, Socket socket, const Handler& handler) {
  asio::co_spawn(
      executor, serve_connection(std::move(socket), handler, gauge),
      [&connections, &gauge, &handler](const std::exception_ptr&, std::optional<Socket> quiet) {
        if (quiet) return park(connections, gauge, std::move(*quiet), handler);
        connections.fetch_sub(1, std::memory_order_relaxed);
      });
}

}  // namespace

// The kernel spreads new connections over the acceptors by a hash, which leaves a few
// long-lived ones (a front proxy's keep-alive pool) unevenly spread: each goes to the loop with
// the fewest open connections, the accepting one when it is among them.
Listener::Loop& Listener::least_loaded(Loop& accepting) {
  Loop* best = &accepting;
  for (auto& loop : loops_) {
    if (loop->connections.load(std::memory_order_relaxed) <
        best->connections.load(std::memory_order_relaxed))
      best = loop.get();
  }
  return *best;
}

void Listener::dispatch(Loop& accepting, Socket socket, const Handler& handler) {
  Loop& target = least_loaded(accepting);
  target.connections.fetch_add(1, std::memory_order_relaxed);
  if (&target == &accepting) {
    serve_on(target.connections, target.gauge, target.context.get_executor(), std::move(socket),
             handler);
    return;
  }
  // The socket moves to the other loop's reactor, on that loop's thread.
  error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  const int fd = socket.release(ec);
  if (ec) {
    target.connections.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  asio::post(target.context, [&target, protocol, fd, &handler] {
    error_code assign_ec;
    Socket moved(target.context.get_executor());
    moved.assign(protocol, fd, assign_ec);
    if (assign_ec) {
      ::close(fd);
      target.connections.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    serve_on(target.connections, target.gauge, target.context.get_executor(), std::move(moved),
             handler);
  });
}

Task<void> Listener::accept_loop(Loop& loop, const Handler& handler) {
  auto& acceptor = loop.acceptor;
  auto delay = std::chrono::milliseconds(5);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(use_task));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors, idle target connections go first; then, as for any other failure,
      // wait for connections to end rather than spin.
      if (ec == asio::error::no_descriptors ||
          ec == error_code(ENFILE, asio::error::get_system_category()))
        UpstreamPool::of(acceptor.get_executor()).close_idle();
      textlog::print("http: Accept error: " + ec.message() + "; retrying in " +
                     std::to_string(delay.count()) + "ms");
      Timer timer(acceptor.get_executor(), delay);
      co_await timer.async_wait(use_task);
      delay = std::min(delay * 2, std::chrono::milliseconds(1000));
      continue;
    }
    delay = std::chrono::milliseconds(5);
    admit(loop, std::move(socket), handler);
    accept_waiting(loop, handler);
  }
}

// Takes every connection already in the listen queue before the loop serves anything else: one
// accept per trip through the loop would wait behind a whole round of busy connections each
// time, and a burst of new clients would wait seconds for their first answer.
void Listener::accept_waiting(Loop& loop, const Handler& handler) {
  for (;;) {
    error_code ec;
    Socket socket = loop.acceptor.accept(ec);
    if (ec) return;  // would block, or an error the awaited accept reports and waits out
    admit(loop, std::move(socket), handler);
  }
}

void Listener::admit(Loop& loop, Socket socket, const Handler& handler) {
  error_code ec;
  socket.set_option(Tcp::no_delay(true), ec);
  dispatch(loop, std::move(socket), handler);
}

Error Listener::Serve(const Handler& handler) {
  for (auto& loop : loops_) {
    asio::co_spawn(loop->context, accept_loop(*loop, handler), asio::detached);
  }
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < loops_.size(); ++i) {
    threads.emplace_back([context = &loops_[i]->context] { context->run(); });
  }
  loops_[0]->context.run();
  for (auto& t : threads) t.join();
  return Error::New("http: Server closed");
}

void Listener::stop() {
  for (auto& loop : loops_) loop->context.stop();
}

void Listener::drain() {
  draining_.store(true, std::memory_order_relaxed);
  for (auto& loop : loops_) {
    asio::post(loop->context, [&acceptor = loop->acceptor] {
      error_code ec;
      acceptor.close(ec);
    });
  }
}

std::size_t Listener::answering() const {
  std::size_t total = 0;
  for (const auto& loop : loops_) total += loop->gauge.answering.load(std::memory_order_acquire);
  return total;
}

Error Serve(std::string_view address, const Handler& handler, unsigned threads) {
  auto listener = Listener::Open(address, threads);
  if (!listener) return listener.error();
  return (*listener)->Serve(handler);
}

}  // namespace quorvin::net
