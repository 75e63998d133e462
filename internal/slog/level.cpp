/*
 * Converts levels to text and back. LevelString measures a level from the closest name at or below
 * it, and ParseLevel splits the text at its first sign, resolves the name and adds the offset.
 * Both read one table, whose ascending order the search in LevelString relies on.
 */
#include "internal/slog/level.hpp"

#include <array>
#include <cctype>
#include <string>

#include "lib/utils/parse_int.hpp"
#include "lib/utils/quote.hpp"

namespace quorvin::slog {
namespace {

struct Named {
  std::string_view name;
  Level level;
};
constexpr std::array<Named, 4> kNames{{
    {"DEBUG", LevelDebug},
    {"INFO", LevelInfo},
    {"WARN", LevelWarn},
    {"ERROR", LevelError},
}};

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only `a` is uppercased, so `b` must already be in capitals, as the table's names are.
    if (std::toupper(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i])) {
      return false;
    }
  }
  return true;
}

// Wrapping addition: an offset may carry a level past the 64-bit range without undefined
// behaviour.
Level add(Level a, std::int64_t b) {
  return static_cast<Level>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

}  // namespace

std::string LevelString(Level level) {
  // The search stops at DEBUG even for lower levels: 6 gives "WARN+2", and -6 gives "DEBUG-2", its
  // minus sign coming from to_string.
  std::size_t i = kNames.size() - 1;
  while (i > 0 && level < kNames[i].level) --i;
  std::string out(kNames[i].name);
  Level offset = level - kNames[i].level;
  if (offset > 0) out += '+';
  if (offset != 0) out += std::to_string(offset);
  return out;
}

Result<Level> ParseLevel(std::string_view text) {
  auto fail = [&](std::string_view reason) {
    return Error::New("slog: level string " + utils::Quote(text) + ": " + std::string(reason));
  };
  std::string_view name = text;
  std::int64_t offset = 0;
  if (std::size_t sign = text.find_first_of("+-"); sign != std::string_view::npos) {
    name = text.substr(0, sign);
    // The sign stays in `digits`, so that "ERROR-1" hands "-1" to ParseInt and ends at level 7.
    std::string_view digits = text.substr(sign);
    utils::ParsedInt parsed = utils::ParseInt(digits, 10);
    if (parsed.error != utils::NumError::None) {
      return fail("parsing " + utils::Quote(digits) + ": " +
                  std::string(utils::NumErrorText(parsed.error)));
    }
    offset = parsed.value;
  }
  for (const Named& n : kNames) {
    if (equalFold(name, n.name)) return add(n.level, offset);
  }
  return fail("unknown name");
}

}  // namespace quorvin::slog
