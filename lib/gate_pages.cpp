// The pages the server writes: the challenge page (rendered once), error pages, and the
// refusals built from them.
#include <exception>
#include <string>

#include "lib/gate_server.hpp"
#include "lib/utils/clear_cookie.hpp"
#include "ornel/ornel.hpp"
#include "version.hpp"
#include "web/page_markup.hpp"

namespace quorvin {
namespace {

// Turns a verdict or a handler's refusal into a response: serveVerdictPage picks the page by
// outcome, refusePass clears the cookie first, and both send their messages through errorPage. The
// challenge page comes ready-made from the server, while an error page is rendered for its
// message. The caller chooses the statuses, except that internal errors go out as 500.
constexpr std::string_view kInternalError = "Other internal server error (contact the admin)";

}  // namespace

net::Task<void> Server::RenderIndex(net::ResponseWriter& w, net::Request&) {
  co_await web::WritePage(w, 200, challengePage_);
}

net::Task<void> Server::errorPage(net::ResponseWriter& w, std::string_view message, int status) {
  std::string html;
  // co_await is not allowed inside a catch handler, so the failure is carried out in this flag and
  // answered below.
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

net::Task<void> Server::serveVerdictPage(net::ResponseWriter& w, const gate::Verdict& v,
                                         PageStatuses statuses) {
  // The cookie is cleared through the response's headers, so this has to come before a page is
  // written.
  if (v.clear_cookie) utils::ClearCookie(w);
  switch (v.outcome) {
    case gate::Outcome::Challenge:
      co_await web::WritePage(w, statuses.challenge, challengePage_);
      break;
    case gate::Outcome::Deny:
      // The joined message is a temporary that lives until this co_await finishes, which keeps
      // errorPage's view of it valid.
      co_await errorPage(w, "Access Denied: error code " + v.rule_hash, statuses.deny);
      break;
    case gate::Outcome::Listed:
      co_await errorPage(w,
                         "DroneBL reported an entry: " + std::string(dnsbl::String(v.listed)) +
                             ", see https://dronebl.org/lookup?ip=" + std::string(v.address),
                         statuses.listed);
      break;
    case gate::Outcome::Forward:  // not a refusal; never asked for
    case gate::Outcome::InternalError:
      // Only a failed answer hash shows its own error text; the other cases here get the fixed
      // message.
      if (v.reason == gate::Reason::AnswerHashFailed) {
        co_await net::error(w, v.error.message(), 500);
      } else {
        co_await errorPage(w, kInternalError, 500);
      }
      break;
  }
}

net::Task<void> Server::refusePass(net::ResponseWriter& w, std::string_view message, int status) {
  utils::ClearCookie(w);
  co_await errorPage(w, message, status);
}

}  // namespace quorvin
