#pragma once
// Network failures as the platform words them: "dial tcp 127.0.0.1:80: connect: connection
// refused". Inside the I/O code they travel as NetError exceptions and become texts at the edge.
#include <boost/system/error_code.hpp>
#include <stdexcept>
#include <string>

namespace quorvin::net {

struct NetError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The system's message with a lower-case first letter: "address already in use".
std::string lower_message(const boost::system::error_code& ec);
// Throws NetError "context: message".
[[noreturn]] void fail(const std::string& context, const boost::system::error_code& ec);

}  // namespace quorvin::net
