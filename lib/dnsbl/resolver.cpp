#include "lib/dnsbl/resolver.hpp"

#include <ares.h>
#include <poll.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "lib/dnsbl/retry_policy.hpp"

namespace quorvin::dnsbl {

const Error ErrNoSuchHost = Error::New("no such host");
const Error ErrTimeout = Error::New("i/o timeout");
const Error ErrServerFailure = Error::New("server misbehaving");

namespace {

constexpr int kClassIN = 1, kTypeA = 1, kTypePTR = 12, kTypeAAAA = 28;

// What the queries of one lookup found: addresses (A, AAAA) or names (PTR).
struct Answer {
  std::vector<Address> addresses;
  std::vector<std::string> names;
};

// c-ares 1.18 ends a query whose every try got SERVFAIL, REFUSED or NOTIMP (or a refused
// connection) with ARES_ECONNREFUSED, its starting status, so that status reads as the common
// case, a server failure; the library tells these causes no further apart.
bool isServerFailure(int status) {
  switch (status) {
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
    case ARES_EFORMERR:
    case ARES_ENOTIMP:
    case ARES_EBADRESP:
    case ARES_ECONNREFUSED:
      return true;
    default:
      return false;
  }
}

bool isNotFound(int status) { return status == ARES_ENOTFOUND || status == ARES_ENODATA; }

// The reasons as the system's resolver words them.
Error lookupError(const std::string& name, int status) {
  const std::string lookup = "lookup " + name + ": ";
  if (isNotFound(status)) return Error::WithCause(lookup + "no such host", ErrNoSuchHost);
  if (status == ARES_ETIMEOUT) return Error::WithCause(lookup + "i/o timeout", ErrTimeout);
  if (isServerFailure(status)) {
    return Error::WithCause(lookup + "server misbehaving", ErrServerFailure);
  }
  if (status == ARES_ECANCELLED || status == ARES_EDESTRUCTION) {
    return Error::New(lookup + "operation was canceled");
  }
  return Error::New(lookup + ares_strerror(status));
}

// Appends the names of the answer's PTR records; ARES_ENODATA when it has none.
int parseNames(const unsigned char* answer, int size, std::vector<std::string>& out) {
  hostent* host = nullptr;
  const Address unused{};
  const int status = ares_parse_ptr_reply(answer, size, unused.data(), 16, AF_INET6, &host);
  if (status != ARES_SUCCESS) return status;
  for (char** p = host->h_aliases; p != nullptr && *p != nullptr; ++p) out.emplace_back(*p);
  if (out.empty() && host->h_name != nullptr) out.emplace_back(host->h_name);
  ares_free_hostent(host);
  return ARES_SUCCESS;
}

// Appends the addresses or names of the answer's records of the type; ARES_ENODATA when it has
// none.
int parseAnswer(int type, const unsigned char* answer, int size, Answer& out) {
  if (type == kTypePTR) return parseNames(answer, size, out.names);
  hostent* host = nullptr;
  const int status = type == kTypeA ? ares_parse_a_reply(answer, size, &host, nullptr, nullptr)
                                    : ares_parse_aaaa_reply(answer, size, &host, nullptr, nullptr);
  if (status != ARES_SUCCESS) return status;
  for (char** p = host->h_addr_list; *p != nullptr; ++p) {
    Address a{};
    if (type == kTypeA) {
      a[10] = a[11] = 0xff;
      std::memcpy(&a[12], *p, 4);
    } else {
      std::memcpy(a.data(), *p, 16);
    }
    out.addresses.push_back(a);
  }
  ares_free_hostent(host);
  return ARES_SUCCESS;
}

int openChannel(ares_channel* channel, ares_options& options, int mask,
                const std::string& servers) {
  static std::once_flag libraryReady;
  std::call_once(libraryReady, [] { ares_library_init(ARES_LIB_INIT_ALL); });
  int status = ares_init_options(channel, &options, mask);
  if (status == ARES_SUCCESS && !servers.empty()) {
    status = ares_set_servers_ports_csv(*channel, servers.c_str());
  }
  if (status != ARES_SUCCESS && *channel != nullptr) {
    ares_destroy(*channel);
    *channel = nullptr;
  }
  return status;
}

Error startError(int status) {
  return Error::New(std::string("dnsbl: resolver: ") + ares_strerror(status));
}

std::mutex defaultsMutex;
ResolverOptions defaultOptions;  // guarded by defaultsMutex

ResolverOptions currentDefaults() {
  std::lock_guard guard(defaultsMutex);
  return defaultOptions;
}

}  // namespace

// One c-ares channel with the asio objects that wait for its sockets and its time-outs. Lives
// on one thread. The handlers in flight share it, so they may outlive a closed resolver.
class Channel : public std::enable_shared_from_this<Channel> {
 public:
  explicit Channel(boost::asio::io_context& io) : io_(io), timer_(io) {}
  ~Channel() { close(); }

  void open(const ResolverOptions& options) {
    const RetryPolicy system = SystemRetryPolicy();
    ares_options o{};
    o.sock_state_cb = &Channel::onSocketState;
    o.sock_state_cb_data = this;
    o.timeout = static_cast<int>(options.timeout.count() > 0
                                     ? options.timeout.count()
                                     : std::chrono::milliseconds(system.timeout).count());
    o.tries = options.attempts > 0 ? options.attempts : system.attempts;
    const int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
    if (int status = openChannel(&channel_, o, mask, options.servers); status != ARES_SUCCESS) {
      startError_ = startError(status);
    }
  }

  // Ends the lookups in flight with "operation was canceled".
  void close() {
    if (channel_ == nullptr) return;
    ares_destroy(channel_);  // calls back every query and closes every socket
    channel_ = nullptr;
    timer_.cancel();
    for (auto& [fd, watch] : watches_) {  // none are left unless c-ares skipped a report
      watch->closed = true;
      watch->descriptor.release();
    }
    watches_.clear();
  }

  // The addresses of a name, or with `reverse` the names of its PTR records.
  template <class Token>
  auto resolve(std::string name, bool reverse, Token&& token) {
    return boost::asio::async_initiate<Token, void(Error, Answer)>(
        [self = shared_from_this()](auto handler, std::string name, bool reverse) {
          self->start(std::move(name), reverse, std::move(handler));
        },
        token, std::move(name), reverse);
  }

 private:
  // One resolution: its A and its AAAA query, asked together as the system resolver does, or
  // its one PTR query.
  struct Pending {
    struct Query {
      Pending* owner;
      int type;
      int status = ARES_SUCCESS;
      Answer found;
    };

    Pending(std::string name, bool reverse)
        : name(std::move(name)),
          queries{{this, reverse ? kTypePTR : kTypeA, ARES_SUCCESS, {}},
                  {this, kTypeAAAA, ARES_SUCCESS, {}}},
          remaining(reverse ? 1 : 2) {}
    virtual ~Pending() = default;
    virtual void finish(Error error, Answer answer) = 0;

    std::string name;
    Query queries[2];
    int remaining;  // the queries asked (the first `remaining` of queries) still unanswered
  };

  template <class Handler>
  struct PendingFor final : Pending {
    PendingFor(std::string name, bool reverse, Handler handler, boost::asio::io_context& io)
        : Pending(std::move(name), reverse),
          handler(std::move(handler)),
          work(boost::asio::get_associated_executor(this->handler, io.get_executor())) {}

    // Resumes the waiter from the event loop, never from inside a c-ares callback.
    void finish(Error error, Answer answer) override {
      boost::asio::post(work.get_executor(), [h = std::move(handler), e = std::move(error),
                                              a = std::move(answer)]() mutable {
        std::move(h)(std::move(e), std::move(a));
      });
    }

    Handler handler;
    boost::asio::executor_work_guard<
        boost::asio::associated_executor_t<Handler, boost::asio::io_context::executor_type>>
        work;
  };

  // A socket c-ares opened, and which of its readiness c-ares waits for.
  struct Watch {
    Watch(boost::asio::io_context& io, ares_socket_t fd) : descriptor(io), fd(fd) {}
    boost::asio::posix::stream_descriptor descriptor;  // borrowed: c-ares closes the socket
    ares_socket_t fd;
    bool wants[2] = {};    // read, write
    bool waiting[2] = {};  // a wait is in flight
    bool closed = false;
  };

  template <class Handler>
  void start(std::string queryName, bool reverse, Handler handler) {
    auto* pending = new PendingFor<Handler>(std::move(queryName), reverse, std::move(handler), io_);
    if (channel_ == nullptr) {
      pending->finish(startError_ ? Error::Wrap("lookup " + pending->name, startError_)
                                  : lookupError(pending->name, ARES_EDESTRUCTION),
                      {});
      delete pending;
      return;
    }
    // Any query may be answered at once, and the last answer deletes pending.
    const std::string name = pending->name;
    Pending::Query* queries[] = {&pending->queries[0], &pending->queries[1]};
    const int asked = pending->remaining;
    for (int i = 0; i < asked; ++i) {
      ares_query(channel_, name.c_str(), kClassIN, queries[i]->type, &Channel::onAnswer,
                 queries[i]);
    }
    armTimer();
  }

  static void onAnswer(void* arg, int status, int /*timeouts*/, unsigned char* answer, int size) {
    auto& query = *static_cast<Pending::Query*>(arg);
    query.status =
        status == ARES_SUCCESS ? parseAnswer(query.type, answer, size, query.found) : status;
    Pending* pending = query.owner;
    if (--pending->remaining > 0) return;
    auto [error, addresses] = combine(*pending);
    pending->finish(std::move(error), std::move(addresses));
    delete pending;
  }

  // Addresses when either query found some (IPv4 first), or names; else the first real
  // failure; else not found.
  static std::pair<Error, Answer> combine(Pending& pending) {
    Answer all;
    for (Pending::Query& q : pending.queries) {
      all.addresses.insert(all.addresses.end(), q.found.addresses.begin(), q.found.addresses.end());
      all.names.insert(all.names.end(), q.found.names.begin(), q.found.names.end());
    }
    if (!all.addresses.empty() || !all.names.empty()) return {Error(), std::move(all)};
    for (const Pending::Query& q : pending.queries) {
      if (q.status != ARES_SUCCESS && !isNotFound(q.status)) {
        return {lookupError(pending.name, q.status), {}};
      }
    }
    return {lookupError(pending.name, ARES_ENOTFOUND), {}};
  }

  static void onSocketState(void* self, ares_socket_t fd, int readable, int writable) {
    static_cast<Channel*>(self)->socketState(fd, readable != 0, writable != 0);
  }

  void socketState(ares_socket_t fd, bool readable, bool writable) {
    auto it = watches_.find(fd);
    if (!readable && !writable) {
      if (it == watches_.end()) return;
      it->second->closed = true;
      it->second->descriptor.release();  // cancels its waits; c-ares closes the socket
      watches_.erase(it);
      return;
    }
    if (it == watches_.end()) {
      auto watch = std::make_shared<Watch>(io_, fd);
      boost::system::error_code ec;
      watch->descriptor.assign(fd, ec);
      if (ec) return;  // unwatchable: c-ares's time-out ends its queries
      it = watches_.emplace(fd, std::move(watch)).first;
    }
    const std::shared_ptr<Watch>& watch = it->second;
    watch->wants[0] = readable;
    watch->wants[1] = writable;
    for (int direction : {0, 1}) {
      if (watch->wants[direction]) wait(watch, direction);
    }
  }

  static bool ready(ares_socket_t fd, int direction) {
    pollfd p{fd, static_cast<short>(direction == 0 ? POLLIN : POLLOUT), 0};
    return ::poll(&p, 1, 0) > 0;
  }

  void wait(const std::shared_ptr<Watch>& watch, int direction) {
    if (watch->waiting[direction]) return;
    watch->waiting[direction] = true;
    auto onReady = [self = shared_from_this(), watch, direction](boost::system::error_code ec) {
      watch->waiting[direction] = false;
      if (ec || watch->closed || self->channel_ == nullptr) return;
      self->process(direction == 0 ? watch->fd : ARES_SOCKET_BAD,
                    direction == 1 ? watch->fd : ARES_SOCKET_BAD);
      if (!watch->closed && watch->wants[direction]) self->wait(watch, direction);
    };
    // The reactor reports readiness by its changes: a socket that is ready already (data that
    // came before the wait, or that c-ares left unread) would never be reported, so it is
    // served at once.
    if (ready(watch->fd, direction)) {
      boost::asio::post(io_, [onReady = std::move(onReady)]() mutable { onReady({}); });
      return;
    }
    using Wait = boost::asio::posix::descriptor_base::wait_type;
    watch->descriptor.async_wait(direction == 0 ? Wait::wait_read : Wait::wait_write,
                                 std::move(onReady));
  }

  void process(ares_socket_t readFd, ares_socket_t writeFd) {
    ares_process_fd(channel_, readFd, writeFd);  // also ends the queries whose time is up
    armTimer();
  }

  void armTimer() {
    if (channel_ == nullptr) return;
    timeval tv{};
    if (ares_timeout(channel_, nullptr, &tv) == nullptr) {
      timer_.cancel();  // nothing in flight
      return;
    }
    timer_.expires_after(std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec));
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->channel_ == nullptr) return;
      self->process(ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    });
  }

  boost::asio::io_context& io_;
  ares_channel channel_ = nullptr;
  Error startError_;
  boost::asio::steady_timer timer_;
  std::unordered_map<ares_socket_t, std::shared_ptr<Watch>> watches_;
};

namespace {

// The resolver of one io_context. Made with the io_context's timer and reactor services in
// place, so it shuts down (and lets go of its sockets) before they do.
class ResolverService : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit ResolverService(boost::asio::io_context& io) : service(io) {
    resolver.emplace(io, currentDefaults());
  }
  void shutdown() override { resolver.reset(); }

  std::optional<Resolver> resolver;
};

}  // namespace

Resolver::Resolver(boost::asio::io_context& io, const ResolverOptions& options)
    : channel_(std::make_shared<Channel>(io)) {
  channel_->open(options);
}

Resolver::~Resolver() { channel_->close(); }

Resolver& Resolver::Of(boost::asio::io_context& io) {
  // The service holds a resolver from its construction until the io_context shuts it down.
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access)
  return *boost::asio::use_service<ResolverService>(io).resolver;
}

net::Task<Result<std::vector<Address>>> Resolver::Resolve(std::string name) {
  const std::shared_ptr<Channel> channel = channel_;
  auto [error, answer] = co_await channel->resolve(std::move(name), false, net::use_task);
  if (error) co_return error;
  co_return std::move(answer.addresses);
}

net::Task<Result<std::vector<std::string>>> Resolver::ResolveNames(std::string name) {
  const std::shared_ptr<Channel> channel = channel_;
  auto [error, answer] = co_await channel->resolve(std::move(name), true, net::use_task);
  if (error) co_return error;
  co_return std::move(answer.names);
}

Error SetDefaultResolverOptions(ResolverOptions options) {
  ares_channel probe = nullptr;
  ares_options none{};
  if (int status = openChannel(&probe, none, 0, options.servers); status != ARES_SUCCESS) {
    return startError(status);
  }
  ares_destroy(probe);
  std::lock_guard guard(defaultsMutex);
  defaultOptions = std::move(options);
  return {};
}

}  // namespace quorvin::dnsbl
