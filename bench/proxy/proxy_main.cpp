// A bare reverse proxy process: `proxy_main LISTEN TARGET [THREADS]`. Used by the proxy
// benchmark and by the tests that watch the proxy's memory from outside.
#include <boost/url/parse.hpp>
#include <cstdio>
#include <cstdlib>

#include "lib/net/listener.hpp"
#include "lib/net/reverse_proxy.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LISTEN TARGET [THREADS]\n", argv[0]);
    return 2;
  }
  auto target = boost::urls::parse_uri_reference(argv[2]);
  if (!target) {
    std::fprintf(stderr, "bad target: %s\n", target.error().message().c_str());
    return 2;
  }
  quorvin::net::ReverseProxy proxy{boost::urls::url(*target)};
  const unsigned threads = argc > 3 ? unsigned(std::atoi(argv[3])) : 0;
  const auto error = quorvin::net::Serve(
      argv[1], [&](auto& w, auto& r) { return proxy.Serve(w, r); }, threads);
  std::fprintf(stderr, "%s\n", error.message().c_str());
  return 1;
}
