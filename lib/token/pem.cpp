/*
 * Cuts text into PEM blocks in one pass over its lines, with `open` holding the state: its line is
 * 0 between blocks and the BEGIN line's number inside one. Labels and bodies point into the
 * caller's text, which must outlive the result, and the base64 is left unchecked. The first
 * misplaced line ends the parse with an error, while empty or blank text gives an empty list.
 */
#include "lib/token/pem.hpp"

#include <algorithm>
#include <string>

namespace quorvin::token {

namespace {

constexpr std::string_view kDashes = "-----";

std::string_view trimEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

// The label of a "-----BEGIN label-----" (or END) line; empty when the line is not one.
std::string_view boundary(std::string_view line, std::string_view word) {
  const std::string prefix = std::string(kDashes) + std::string(word) + " ";
  if (!line.starts_with(prefix) || !line.ends_with(kDashes) ||
      line.size() < prefix.size() + kDashes.size()) {
    return {};
  }
  // "-----BEGIN -----" leaves an empty label and so does not count as a boundary.
  return line.substr(prefix.size(), line.size() - prefix.size() - kDashes.size());
}

Error atLine(int line, std::string_view what) {
  return Error::New("line " + std::to_string(line) + ": " + std::string(what));
}

}  // namespace

Result<std::vector<PEMBlock>> ParsePEM(std::string_view text) {
  std::vector<PEMBlock> blocks;
  PEMBlock open{};  // the block being read, when open.line != 0
  int number = 0;
  for (std::size_t at = 0; at < text.size();) {
    // A last line without a newline ends at the text's end, and `next` then stops the loop.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = trimEnd(text.substr(at, end - at));
    const std::size_t next = end == text.size() ? end : end + 1;
    ++number;
    if (open.line == 0) {
      // BEGIN is looked for only between blocks; inside one it is body text, which readKey's
      // base64 decoding then rejects.
      if (std::string_view label = boundary(line, "BEGIN"); !label.empty()) {
        // The body starts as an empty view at the next line and grows line by line: after a
        // 17-character BEGIN line and its newline it starts at 18, and a line "AB" extends it to
        // 21, newline included.
        open = {label, text.substr(next, 0), number};
      } else if (!line.empty()) {
        // Without any BEGIN the whole input is of another kind, such as binary DER, so the error
        // names no line.
        if (text.find(std::string(kDashes) + "BEGIN ") == text.npos) {
          return Error::New("not PEM: no \"-----BEGIN\" line");
        }
        return atLine(number, "text outside a PEM block");
      }
    } else if (std::string_view label = boundary(line, "END"); !label.empty()) {
      if (label != open.label) {
        return atLine(number, "END " + std::string(label) + " closes BEGIN " +
                                  std::string(open.label) + " of line " +
                                  std::to_string(open.line));
      }
      blocks.push_back(open);
      open = {};
    } else {
      // Body lines run on to this line's end.
      open.body = std::string_view(open.body.data(), text.data() + next - open.body.data());
    }
    at = next;
  }
  if (open.line != 0) {
    return atLine(open.line, "BEGIN " + std::string(open.label) + " without its END line");
  }
  return blocks;
}

}  // namespace quorvin::token
