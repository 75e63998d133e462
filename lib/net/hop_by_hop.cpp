/*
 * Decides whether a header field concerns one hop only. The constructor passes each token of the
 * Connection fields to name(), which skips the protected ones and stores the rest as views. The
 * call operator checks the fixed list first, then the stored tokens.
 */
#include "lib/net/hop_by_hop.hpp"

#include <cstdint>

#include "lib/net/http_grammar.hpp"

namespace quorvin::net {
namespace {

constexpr std::string_view kAlways[] = {"Connection",
                                        "Keep-Alive",
                                        "Proxy-Connection",
                                        "Proxy-Authenticate",
                                        "Proxy-Authorization",
                                        "Te",
                                        "Trailer",
                                        "Transfer-Encoding",
                                        "Upgrade"};

// The lengths of kAlways's names as bits, so that most names are passed over at one look (a
// name of 64 bytes or more would not compile here).
constexpr std::uint64_t kAlwaysLengths = [] {
  std::uint64_t bits = 0;
  // "Te" sets bit 2, while "Trailer" and "Upgrade" share bit 7: a set bit only means that
  // comparing is worthwhile.
  for (auto h : kAlways) bits |= std::uint64_t{1} << h.size();
  return bits;
}();

bool always(std::string_view name) {
  // The size test must come first, since shifting a 64-bit value by 64 or more is undefined.
  if (name.size() >= 64 || (kAlwaysLengths >> name.size() & 1) == 0) return false;
  for (auto h : kAlways) {
    if (iequals(name, h)) return true;
  }
  return false;
}

// Removed only by the proxy's own framing, or never.
constexpr std::string_view kNotNameable[] = {"Content-Length", "Transfer-Encoding", "Host",
                                             "X-Real-Ip", "X-Forwarded-For"};
constexpr std::string_view kAnnotationPrefix = "X-Quorvin-";

bool nameable(std::string_view token) {
  for (auto n : kNotNameable) {
    if (iequals(token, n)) return false;
  }
  return !(token.size() >= kAnnotationPrefix.size() &&
           iequals(token.substr(0, kAnnotationPrefix.size()), kAnnotationPrefix));
}

// Must fold just as iequals does, or names that compare equal could hash apart and be missed in
// many_.
char folded(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

}  // namespace

std::size_t HopByHop::FoldedHash::operator()(std::string_view s) const {
  std::size_t h = 14695981039346656037ull;  // FNV-1a over the lower-case bytes
  for (char c : s) h = (h ^ static_cast<unsigned char>(folded(c))) * 1099511628211ull;
  return h;
}

HopByHop::HopByHop(const Headers& headers) {
  for (const auto& f : headers.fields()) {
    if (!iequals(f.name, "Connection")) continue;
    for_each_element(f.value, [this](std::string_view token) { name(token); });
  }
}

void HopByHop::name(std::string_view token) {
  if (!nameable(token)) return;
  if (!many_.empty()) {
    many_.insert(token);
  } else if (few_.size() < kFew) {
    few_.push_back(token);
  } else {
    // The ninth token gets here: the eight in few_ are copied, so many_ holds them all and few_ is
    // no longer consulted. Repeated tokens count towards the eight but collapse in the set.
    many_.insert(few_.begin(), few_.end());
    many_.insert(token);
  }
}

bool HopByHop::operator()(std::string_view name) const {
  // Transfer-Encoding matches here although name() refuses it as a token.
  if (always(name)) return true;
  if (!many_.empty()) return many_.contains(name);
  for (auto h : few_) {
    if (iequals(name, h)) return true;
  }
  return false;
}

}  // namespace quorvin::net
