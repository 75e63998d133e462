#pragma once
// Escaping of text placed inside HTML markup or attribute values.
#include <string>
#include <string_view>

namespace quorvin::net {

// Replaces & < > " ' with &amp; &lt; &gt; &#34; &#39;.
std::string html_escape(std::string_view text);

}  // namespace quorvin::net
