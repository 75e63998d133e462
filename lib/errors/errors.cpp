/*
 * Builds errors as immutable shared nodes, each new node holding its causes by value, so copying
 * an Error shares its node and a cause lives as long as any error that wraps it.
 */
#include "lib/errors/errors.hpp"

namespace quorvin {

Error Error::New(std::string message) {
  Error e;
  e.node_ = std::make_shared<const Node>(Node{std::move(message), {}});
  return e;
}

Error Error::Wrap(std::string_view context, const Error& inner) {
  return WithCause(std::string(context) + ": " + inner.message(), inner);
}

Error Error::WithCause(std::string message, const Error& inner) {
  Error e;
  e.node_ = std::make_shared<const Node>(Node{std::move(message), {inner}});
  return e;
}

// An empty list still yields an error that tests true, with an empty message.
Error Error::Join(const std::vector<Error>& errors) {
  std::string message;
  for (const Error& err : errors) {
    if (!message.empty()) message += '\n';
    message += err.message();
  }
  Error e;
  e.node_ = std::make_shared<const Node>(Node{std::move(message), errors});
  return e;
}

const std::string& Error::message() const {
  // The static string lets an Error without a node return a reference that stays valid.
  static const std::string none;
  return node_ ? node_->message : none;
}

bool Error::is(const Error& target) const {
  // Two empty Errors compare equal with ==, yet neither is the other here.
  if (!node_ || !target.node_) return false;
  if (node_ == target.node_) return true;
  // Depth-first search through the causes, compared by node and not by message text.
  for (const Error& cause : node_->causes) {
    if (cause.is(target)) return true;
  }
  return false;
}

}  // namespace quorvin
