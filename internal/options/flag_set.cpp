/*
 * Binds named options to variables the caller owns and fills those variables from text. Each
 * definition stores its default in the variable and keeps a Flag, whose pointer type later decides
 * how text is parsed. SetFromEnv and Parse both store through set(), so one set of spelling rules
 * serves both, and whichever runs later wins. The bound variables must stay alive as long as
 * either may run. A failure does not roll back options that were stored before it.
 */
#include "internal/options/flag_set.hpp"

#include <array>
#include <cctype>

#include "lib/utils/parse_int.hpp"
#include "lib/utils/quote.hpp"

namespace quorvin::options {
namespace {

// set() reports success as an empty text, so these reasons must never be empty.
constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

// The boolean spellings; anything else is a parse error.
std::variant<bool, std::string_view> parseBool(std::string_view s) {
  constexpr std::array<std::string_view, 6> yes{"1", "t", "T", "TRUE", "true", "True"};
  constexpr std::array<std::string_view, 6> no{"0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view y : yes) {
    if (s == y) return true;
  }
  for (std::string_view n : no) {
    if (s == n) return false;
  }
  return kParseError;
}

// The array follows the order of the variant's alternatives, as does the one in zeroText: a new
// target type needs an entry in both. The boolean's name is empty because Usage then prints no
// type word.
std::string_view typeName(const std::variant<std::string*, std::int64_t*, bool*>& target) {
  constexpr std::array<std::string_view, 3> names{"string", "int", ""};
  return names[target.index()];
}

// The text a variable of this type holds before any default: defaults equal to it are not shown.
std::string_view zeroText(const std::variant<std::string*, std::int64_t*, bool*>& target) {
  constexpr std::array<std::string_view, 3> zeros{"", "0", "false"};
  return zeros[target.index()];
}

}  // namespace

std::string EnvName(std::string_view option) {
  std::string out(option);
  for (char& c : out) {
    if (c == '.' || c == '-') c = '_';
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

void FlagSet::String(std::string* target, std::string name, std::string value, std::string usage) {
  *target = value;
  // `value` may be moved from only now, after its copy went into `*target`.
  define(std::move(name), Flag{std::move(usage), std::move(value), target});
}

void FlagSet::Int(std::int64_t* target, std::string name, std::int64_t value, std::string usage) {
  *target = value;
  // The default is kept as text so that Usage can compare it with zeroText and print it whatever
  // the type.
  define(std::move(name), Flag{std::move(usage), std::to_string(value), target});
}

void FlagSet::Bool(bool* target, std::string name, bool value, std::string usage) {
  *target = value;
  define(std::move(name), Flag{std::move(usage), value ? "true" : "false", target});
}

void FlagSet::define(std::string name, Flag flag) {
  // Defining a name again replaces the earlier Flag: the first variable keeps its default but is
  // no longer reached by this set.
  flags_.insert_or_assign(std::move(name), std::move(flag));
}

// The target is written only after the text has parsed, so a rejected value leaves the variable as
// it was.
std::string_view FlagSet::set(const Flag& flag, std::string_view value) {
  if (auto* text = std::get_if<std::string*>(&flag.target)) {
    (*text)->assign(value);
  } else if (auto* integer = std::get_if<std::int64_t*>(&flag.target)) {
    utils::ParsedInt parsed = utils::ParseInt(value, 0);
    if (parsed.error == utils::NumError::Syntax) return kParseError;
    if (parsed.error == utils::NumError::Range) return kRangeError;
    **integer = parsed.value;
  } else {
    auto parsed = parseBool(value);
    if (auto* reason = std::get_if<std::string_view>(&parsed)) return *reason;
    *std::get<bool*>(flag.target) = std::get<bool>(parsed);
  }
  return {};
}

Error FlagSet::SetFromEnv(const Getenv& getenv) {
  for (const auto& [name, flag] : flags_) {
    const char* value = getenv(EnvName(name).c_str());
    // An empty variable counts as unset, so the environment cannot clear a text option; the
    // command line can, with "-policy-fname=".
    if (value == nullptr || *value == '\0') continue;
    if (!set(flag, value).empty()) {
      return Error::New("failed to set flag " + utils::Quote(name) + " with value " +
                        utils::Quote(value));
    }
  }
  return {};
}

ParseResult FlagSet::Parse(std::span<const std::string_view> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a plain word, or "-" alone
    // One dash or two mean the same: "-bind" and "--bind" both look up "bind".
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg == "--") break;
    std::string_view name = arg.substr(dashes);
    // Catches "---x" and "-=x"; the name is known to be non-empty from here on.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + std::string(arg));
    }
    std::string_view value;
    bool hasValue = false;
    if (std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Checked only after the lookup fails, so a set that defines its own "h" or "help" keeps it.
      if (name == "help" || name == "h") return {ParseStatus::Help, Usage()};
      return fail("flag provided but not defined: -" + std::string(name));
    }
    const Flag& flag = it->second;
    // "-healthcheck false" therefore sets true, and "false" is then a plain word that ends the
    // parsing.
    if (std::holds_alternative<bool*>(flag.target)) {
      // A boolean takes a value only after "="; alone it means true.
      std::string_view reason = set(flag, hasValue ? value : "true");
      if (!reason.empty()) {
        return fail("invalid boolean value " + utils::Quote(value) + " for -" + std::string(name) +
                    ": " + std::string(reason));
      }
      continue;
    }
    if (!hasValue) {
      if (i + 1 == args.size()) return fail("flag needs an argument: -" + std::string(name));
      // The next argument is taken whatever it looks like: "-bind -help" stores "-help" in the
      // bind variable. Advancing `i` keeps the loop from reading it again as an option.
      value = args[++i];
    }
    if (std::string_view reason = set(flag, value); !reason.empty()) {
      return fail("invalid value " + utils::Quote(value) + " for flag -" + std::string(name) +
                  ": " + std::string(reason));
    }
  }
  return {ParseStatus::Ok, {}};
}

ParseResult FlagSet::fail(const std::string& message) const {
  return {ParseStatus::Failed, message + "\n" + Usage()};
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    // The entry's length decides its layout: "  -x" is 4 bytes and is followed by a tab, while "
    // -x int" is 8 and puts the help text on the next line.
    std::size_t start = out.size();
    out += "  -" + name;
    if (std::string_view type = typeName(flag.target); !type.empty()) {
      out += ' ';
      out += type;
    }
    // A one-letter boolean keeps its help on the same line.
    out += out.size() - start <= 4 ? "\t" : "\n    \t";
    for (char c : flag.usage) {
      if (c == '\n') {
        out += "\n    \t";  // continuation lines stay indented
      } else {
        out += c;
      }
    }
    if (flag.defaultText != zeroText(flag.target)) {
      out += " (default ";
      // Only text defaults are quoted: (default ":8923") against (default 4).
      out += std::holds_alternative<std::string*>(flag.target) ? utils::Quote(flag.defaultText)
                                                               : flag.defaultText;
      out += ')';
    }
    out += '\n';
  }
  return out;
}

}  // namespace quorvin::options
