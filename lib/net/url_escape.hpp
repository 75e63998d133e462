#pragma once
// Percent-encoding of request paths and queries. A request path has two forms: the decoded
// `path` that handlers match on, and the escaped form the client sent, kept as `raw_path` only
// when the default escaping of `path` would not give it back ("/a%2Fb" decodes to "/a/b", whose
// default escaping is "/a/b", so "/a%2Fb" is kept).
#include <string>
#include <string_view>

namespace quorvin::net {

// Decodes every "%XX" of a path ("%2F" included; "+" stays "+") into `out`, replacing its
// content. False on a malformed escape ("%", "%4", "%zz").
bool percent_decode_path(std::string_view in, std::string& out);

// Decodes a query key or value: "%XX" as above and "+" as a blank. False on a malformed escape.
bool percent_decode_query(std::string_view in, std::string& out);

// The default escaping of a decoded path: letters, digits, "-_.~" and "$&+,/:;=@" stay, every
// other byte becomes "%XX" with upper-case digits.
void default_escape_path(std::string_view in, std::string& out);
std::string default_escape_path(std::string_view in);

// Fills `path` and `raw_path` from the escaped path of a request-target; `raw_path` is left
// empty when the default escaping of `path` equals `escaped`. False on a malformed escape.
bool decode_request_path(std::string_view escaped, std::string& path, std::string& raw_path);

// True when `raw` only holds bytes an escaped path may carry as they are (the default set, the
// sub-delimiters "!'()*", "[]" and "%").
bool valid_escaped_path(std::string_view raw);

}  // namespace quorvin::net
