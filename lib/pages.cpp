// The pages the server writes: the challenge page (rendered once) and error pages.
#include "web/pages.hpp"

#include <exception>

#include "lib/server.hpp"
#include "ornel/ornel.hpp"
#include "version.hpp"

namespace quorvin {

net::Task<void> Server::RenderIndex(net::ResponseWriter& w, net::Request&) {
  co_await web::WritePage(w, 200, challengePage_);
}

net::Task<void> Server::errorPage(net::ResponseWriter& w, std::string_view message, int status) {
  std::string html;
  bool rendered = true;
  try {
    html = web::RenderErrorPage(Version, ornel::URL, message);
  } catch (const std::exception&) {
    rendered = false;  // nothing of the page has been sent
  }
  if (!rendered) {
    co_await net::error(w, "failed to render page", 500);
  } else {
    co_await web::WritePage(w, status, html);
  }
}

net::Task<void> Server::TestError(net::ResponseWriter& w, net::Request& r) {
  co_await errorPage(w, r.query_value("err"), 500);
}

}  // namespace quorvin
