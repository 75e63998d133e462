#pragma once
// A tiny HTML tag scanner for the page tests: start tags with their attributes and the raw text
// that follows each up to the next tag. Raw-text elements (script, style) keep their content.
#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::testing {

struct Tag {
  std::string name;  // lower case; "/name" for end tags
  std::map<std::string, std::string> attrs;
  std::string text;  // raw text up to the next tag, entities left as written
};

inline std::vector<Tag> ScanTags(std::string_view html) {
  std::vector<Tag> tags;
  std::size_t i = html.find('<');
  while (i != std::string_view::npos) {
    const std::size_t end = html.find('>', i);
    if (end == std::string_view::npos) break;
    std::string_view inside = html.substr(i + 1, end - i - 1);
    Tag tag;
    std::size_t p = 0;
    while (p < inside.size() && inside[p] != ' ')
      tag.name += static_cast<char>(std::tolower(inside[p++]));
    while (p < inside.size()) {
      while (p < inside.size() && inside[p] == ' ') ++p;
      std::string name;
      while (p < inside.size() && inside[p] != '=' && inside[p] != ' ') name += inside[p++];
      std::string value;
      if (p < inside.size() && inside[p] == '=') {
        p += 2;  // ="
        const std::size_t close = inside.find('"', p);
        value = std::string(inside.substr(p, close - p));
        p = close + 1;
      }
      if (!name.empty()) tag.attrs[name] = value;
    }
    std::size_t next = html.find('<', end);
    if (tag.name == "script" || tag.name == "style") next = html.find("</" + tag.name, end);
    tag.text = std::string(html.substr(end + 1, next - end - 1));
    tags.push_back(std::move(tag));
    i = next;
  }
  return tags;
}

}  // namespace quorvin::testing
