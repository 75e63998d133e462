/*
 * Takes body bytes either as a borrowed view or as a copy into the caller's buffer.
 */
#include "lib/net/response_parser.hpp"

#include <algorithm>
#include <cstring>

namespace quorvin::net {

std::size_t ResponseParser::on_body_impl(boost::beast::string_view body,
                                         boost::beast::error_code&) {
  if (dest_ == nullptr) {
    body_view_ = body;
    return body.size();
  }
  // With 10 bytes wanted and 8 delivered, 5 offered yields 2.
  const std::size_t n = std::min(body.size(), dest_size_ - delivered_);
  if (n > 0) std::memcpy(dest_ + delivered_, body.data(), n);
  delivered_ += n;
  return n;
}

}  // namespace quorvin::net
