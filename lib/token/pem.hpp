#pragma once
// PEM text (RFC 7468) as key files hold it: blocks between "-----BEGIN label-----" and
// "-----END label-----" lines, LF or CRLF line ends, blank lines between blocks. Any other text
// outside a block is refused: in a key file it is a paste gone wrong, not a comment.
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace quorvin::token {

struct PEMBlock {
  std::string_view label;  // "PRIVATE KEY"
  std::string_view body;   // the base64 lines between BEGIN and END, line ends included
  int line;                // of the BEGIN line, counted from 1
};

// The blocks of `text` in order, views into it; errors name the line.
Result<std::vector<PEMBlock>> ParsePEM(std::string_view text);

}  // namespace quorvin::token
