/*
 * Shortens compiler-supplied function names and file paths for log output. FunctionName consults a
 * per-thread cache and calls QualifiedName on a miss. That demangles where needed and trims
 * template bindings, qualifiers and the parameter list from the end, then whatever precedes the
 * name. The parameter list must be gone before the search for the last space.
 */
#include "internal/slog/source.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <unordered_map>

namespace quorvin::slog {
namespace {

// The mangled name of a coroutine's frame functions (".actor", ".destroy") demangled, or
// `raw` itself when it is not mangled.
std::string Demangled(std::string_view raw) {
  if (!raw.starts_with("_Z")) return std::string(raw);
  // The suffix from the first dot on is not part of the mangled symbol, so it is cut before
  // demangling; if demangling still fails, `raw` is returned whole.
  const std::string symbol(raw.substr(0, raw.find('.')));
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> text(
      abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 ? std::string(text.get()) : std::string(raw);
}

bool Opens(char c) { return c == '(' || c == '<' || c == '['; }
bool Closes(char c) { return c == ')' || c == '>' || c == ']'; }

// The position of the bracket that opens the one closing at `end` - 1.
std::size_t MatchingOpen(std::string_view text, std::size_t end) {
  int depth = 0;
  for (std::size_t i = end; i-- > 0;) {
    if (Closes(text[i])) ++depth;
    if (Opens(text[i]) && --depth == 0) return i;
  }
  return 0;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

std::string QualifiedName(std::string_view raw) {
  std::string name = Demangled(raw);
  ReplaceAll(name, "(anonymous namespace)", "{anonymous}");
  std::string_view text = name;
  // GCC appends template bindings after the parameter list, so they go first to bring the closing
  // parenthesis to the end.
  if (const auto with = text.find(" [with "); with != text.npos) text = text.substr(0, with);
  for (std::string_view suffix : {" const", " noexcept", " &&", " &"}) {
    if (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  }
  if (text.ends_with(')')) text = text.substr(0, MatchingOpen(text, text.size()));
  // The return type and specifiers end at the last space outside brackets.
  int depth = 0;
  // In "Pair<int, long> ns::f" the scan from the right meets the space before "ns" at depth 0 and
  // keeps "ns::f"; the space after the comma would be at depth 1.
  for (std::size_t i = text.size(); i-- > 0;) {
    if (Closes(text[i])) ++depth;
    if (Opens(text[i])) --depth;
    if (text[i] == ' ' && depth == 0) {
      text = text.substr(i + 1);
      break;
    }
  }
  return std::string(text);
}

std::string_view FunctionName(const char* raw) {
  // Keyed by the pointer, not the characters, so `raw` must stay valid and unchanged, as a
  // source_location's name does. Entries are not erased and rehashing does not move them, so a
  // returned view lasts until its thread ends.
  thread_local std::unordered_map<const char*, std::string> known;
  auto [at, added] = known.try_emplace(raw);
  if (added) at->second = QualifiedName(raw);
  return at->second;
}

std::string_view RepositoryPath(std::string_view file) {
  static constexpr std::string_view kThisFile = "internal/slog/source.cpp";
  // The checkout prefix is whatever precedes this file's own path in __FILE__:
  // "/src/internal/slog/source.cpp" gives "/src/". A relative __FILE__ gives an empty root, and
  // paths pass through unchanged.
  static const std::string_view root = [] {
    std::string_view here = __FILE__;
    return here.ends_with(kThisFile) ? here.substr(0, here.size() - kThisFile.size())
                                     : std::string_view();
  }();
  if (!root.empty() && file.starts_with(root)) file.remove_prefix(root.size());
  return file;
}

}  // namespace quorvin::slog
