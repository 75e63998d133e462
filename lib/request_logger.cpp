#include "lib/request_logger.hpp"

namespace quorvin {
namespace {

// The request's identifying headers and what it asked for, read when a record is written: the
// handler that owns the request outlives its logger.
void renderHeaders(std::string& out, const void* request, const void*) {
  const auto& r = *static_cast<const net::Request*>(request);
  const net::Headers& h = r.headers;
  slog::appendJsonMember(out, slog::Attr("user_agent", h.get("User-Agent")));
  slog::appendJsonMember(out, slog::Attr("accept_language", h.get("Accept-Language")));
  slog::appendJsonMember(out, slog::Attr("priority", h.get("Priority")));
  slog::appendJsonMember(out, slog::Attr("x-forwarded-for", h.get("X-Forwarded-For")));
  slog::appendJsonMember(out, slog::Attr("x-real-ip", h.get("X-Real-Ip")));
  // What was asked for, in a group of its own: some records name a "path" of their own.
  slog::appendJsonMember(out, slog::Group("request", slog::Attr("method", r.method),
                                          slog::Attr("host", r.host), slog::Attr("path", r.path)));
}

void renderResultAndHeaders(std::string& out, const void* request, const void* checked) {
  const auto& result = *static_cast<const policy::CheckResult*>(checked);
  slog::appendJsonMember(out, slog::Group("check_result", slog::Attr("name", result.Name),
                                          slog::Attr("rule", result.Rule)));
  renderHeaders(out, request, nullptr);
}

}  // namespace

slog::Logger RequestLogger(const net::Request& r) {
  return slog::Default().WithDeferred(renderHeaders, &r);
}

slog::Logger RequestLogger(const net::Request& r, const policy::CheckResult& result) {
  return slog::Default().WithDeferred(renderResultAndHeaders, &r, &result);
}

}  // namespace quorvin
