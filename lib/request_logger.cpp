#include "lib/request_logger.hpp"

namespace quorvin {
namespace {

template <class... Leading>
slog::Logger derive(const net::Request& r, const Leading&... leading) {
  const net::Headers& h = r.headers;
  return slog::Default().With(leading..., slog::Attr("user_agent", h.get("User-Agent")),
                              slog::Attr("accept_language", h.get("Accept-Language")),
                              slog::Attr("priority", h.get("Priority")),
                              slog::Attr("x-forwarded-for", h.get("X-Forwarded-For")),
                              slog::Attr("x-real-ip", h.get("X-Real-Ip")));
}

}  // namespace

slog::Logger RequestLogger(const net::Request& r) { return derive(r); }

slog::Logger RequestLogger(const net::Request& r, const policy::CheckResult& result) {
  return derive(r, slog::Group("check_result", slog::Attr("name", result.Name),
                               slog::Attr("rule", result.Rule)));
}

}  // namespace quorvin
