/*
 * Turns Boost error codes into text with a lower-case first letter and throws it as NetError; end
 * of stream reads EOF, and an empty context adds no prefix.
 */
#include "lib/net/net_error.hpp"

#include <boost/asio/error.hpp>

namespace quorvin::net {

std::string lower_message(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::eof) return "EOF";
  std::string text = ec.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
  return text;
}

void fail(const std::string& context, const boost::system::error_code& ec) {
  throw NetError(context.empty() ? lower_message(ec) : context + ": " + lower_message(ec));
}

}  // namespace quorvin::net
