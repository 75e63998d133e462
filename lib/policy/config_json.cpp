#include "lib/policy/config_json.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/policy/utf8_text.hpp"

namespace quorvin::policy {
namespace json = boost::json;
using boost::system::error_code;
namespace {

// As deep as documents may nest; the default of 32 would refuse legitimate unknown keys.
constexpr std::size_t kMaxDepth = 10000;

enum class Kind { Null, Bool, Number, String, Array, Object };

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "bool";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "value";
}

enum class Field {
  None,
  Bots,
  DNSBL,
  Name,
  UserAgentRegex,
  PathRegex,
  Action,
  RemoteAddresses,
  VerifiedDomains
};

// Keys name a field exactly or, failing that, regardless of ASCII letter case. No two fields
// differ only in case, so one comparison decides both.
bool keyIs(std::string_view key, std::string_view field) {
  if (key.size() != field.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i] >= 'A' && key[i] <= 'Z' ? char(key[i] - 'A' + 'a') : key[i];
    if (c != field[i]) return false;
  }
  return true;
}

Field documentField(std::string_view key) {
  if (keyIs(key, "bots")) return Field::Bots;
  if (keyIs(key, "dnsbl")) return Field::DNSBL;
  return Field::None;
}

Field botField(std::string_view key) {
  if (keyIs(key, "name")) return Field::Name;
  if (keyIs(key, "user_agent_regex")) return Field::UserAgentRegex;
  if (keyIs(key, "path_regex")) return Field::PathRegex;
  if (keyIs(key, "action")) return Field::Action;
  if (keyIs(key, "remote_addresses")) return Field::RemoteAddresses;
  if (keyIs(key, "verified_domains")) return Field::VerifiedDomains;
  return Field::None;
}

// Decodes the document from the parser's events as they come, so that every key is seen in
// order, repeated keys included: the last key naming a field wins, and a later null undoes an
// earlier expression. Type mismatches are noted (the first one is reported) and their values
// skipped; the parser goes on so that malformed JSON anywhere in the value still takes precedence.
class ConfigHandler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  Config config;
  Error typeError;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return begin(Kind::Object); }
  bool on_object_end(std::size_t, error_code&) { return end(); }
  bool on_array_begin(error_code&) { return begin(Kind::Array); }
  bool on_array_end(std::size_t, error_code&) { return end(); }
  bool on_key_part(std::string_view part, std::size_t, error_code&) { return gather(part); }
  bool on_key(std::string_view part, std::size_t, error_code&) {
    if (skipped_ > 0) return true;
    gather(part);
    field_ = where_ == Where::Document ? documentField(text_) : botField(text_);
    text_.clear();
    return true;
  }
  bool on_string_part(std::string_view part, std::size_t, error_code&) { return gather(part); }
  bool on_string(std::string_view part, std::size_t, error_code&) {
    if (skipped_ > 0) return true;
    gather(part);
    repairText();
    value(Kind::String);
    text_.clear();
    return true;
  }
  bool on_number_part(std::string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, std::string_view, error_code&) { return value(Kind::Number); }
  bool on_uint64(std::uint64_t, std::string_view, error_code&) { return value(Kind::Number); }
  bool on_double(double, std::string_view, error_code&) { return value(Kind::Number); }
  bool on_bool(bool b, error_code&) {
    flag_ = b;
    return value(Kind::Bool);
  }
  bool on_null(error_code&) { return value(Kind::Null); }
  bool on_comment_part(std::string_view, error_code&) { return true; }
  bool on_comment(std::string_view, error_code&) { return true; }

 private:
  // The container the next value belongs to, among those the document defines.
  enum class Where { Top, Document, Bots, Bot, List };

  bool gather(std::string_view part) {
    if (skipped_ == 0) text_.append(part);
    return true;
  }

  // Bytes that are not valid UTF-8 stand for U+FFFD, as they do in the texts that rules test.
  void repairText() {
    std::string scratch;
    if (ValidUTF8(text_, scratch).data() == scratch.data()) text_ = std::move(scratch);
  }

  // A value that fills nothing: a container is skipped with everything inside it.
  void ignore(Kind kind) {
    if (kind == Kind::Array || kind == Kind::Object) skipped_ = 1;
  }

  void mismatch(Kind kind, const std::string& field, std::string_view type) {
    if (!typeError) {
      typeError = Error::New("json: cannot decode " + std::string(kindName(kind)) +
                             " into field \"" + field + "\" of type " + std::string(type));
    }
    ignore(kind);
  }

  std::string botPath(std::size_t index) const { return "bots[" + std::to_string(index) + "]"; }
  // The path of a field of the bot being read.
  std::string fieldPath(std::string_view key) const {
    return botPath(config.Bots.size() - 1) + "." + std::string(key);
  }

  bool begin(Kind kind) {
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    return value(kind);
  }

  bool end() {
    if (skipped_ > 0) {
      --skipped_;
    } else if (where_ == Where::List) {
      where_ = Where::Bot;
    } else if (where_ == Where::Bot) {
      where_ = Where::Bots;
    } else if (where_ == Where::Bots) {
      where_ = Where::Document;
    } else {
      where_ = Where::Top;
    }
    return true;
  }

  // Any value, or the opening of a container, at the current position.
  bool value(Kind kind) {
    if (skipped_ > 0) return true;
    switch (where_) {
      case Where::Top:
        topValue(kind);
        break;
      case Where::Document:
        documentValue(kind);
        break;
      case Where::Bots:
        botsElement(kind);
        break;
      case Where::Bot:
        botValue(kind);
        break;
      case Where::List:
        listElement(kind);
        break;
    }
    return true;
  }

  void topValue(Kind kind) {
    if (kind == Kind::Object) {
      where_ = Where::Document;
    } else if (kind != Kind::Null) {
      typeError = Error::New("json: cannot decode " + std::string(kindName(kind)) +
                             " into the policy document, which must be an object");
      ignore(kind);
    }
  }

  void documentValue(Kind kind) {
    if (field_ == Field::Bots) {
      if (kind == Kind::Array || kind == Kind::Null) {
        config.Bots.clear();
        if (kind == Kind::Array) where_ = Where::Bots;
      } else {
        mismatch(kind, "bots", "array");
      }
    } else if (field_ == Field::DNSBL) {
      if (kind == Kind::Bool) {
        config.DNSBL = flag_;
      } else if (kind != Kind::Null) {
        mismatch(kind, "dnsbl", "bool");
      }
    } else {
      ignore(kind);
    }
  }

  void botsElement(Kind kind) {
    if (kind == Kind::Object || kind == Kind::Null) {
      config.Bots.emplace_back();  // a null rule is an empty one
      if (kind == Kind::Object) where_ = Where::Bot;
    } else {
      mismatch(kind, botPath(config.Bots.size()), "object");
    }
  }

  void botValue(Kind kind) {
    BotConfig& bot = config.Bots.back();
    switch (field_) {
      case Field::Name:
        text(kind, "name", bot.Name);
        break;
      case Field::Action:
        text(kind, "action", bot.Action);
        break;
      case Field::UserAgentRegex:
        expression(kind, "user_agent_regex", bot.UserAgentRegex);
        break;
      case Field::PathRegex:
        expression(kind, "path_regex", bot.PathRegex);
        break;
      case Field::RemoteAddresses:
        list(kind, "remote_addresses", bot.RemoteAddresses);
        break;
      case Field::VerifiedDomains:
        list(kind, "verified_domains", bot.VerifiedDomains);
        break;
      default:
        ignore(kind);
    }
  }

  // A text field: null leaves it as it is.
  void text(Kind kind, std::string_view key, std::string& out) {
    if (kind == Kind::String) {
      out = text_;
    } else if (kind != Kind::Null) {
      mismatch(kind, fieldPath(key), "string");
    }
  }

  // An expression: null makes it absent.
  void expression(Kind kind, std::string_view key, std::optional<std::string>& out) {
    if (kind == Kind::String) {
      out = text_;
    } else if (kind == Kind::Null) {
      out.reset();
    } else {
      mismatch(kind, fieldPath(key), "string");
    }
  }

  // A list of texts: null makes it absent, an array replaces it and is filled by listElement.
  void list(Kind kind, std::string_view key, std::optional<std::vector<std::string>>& out) {
    if (kind == Kind::Array) {
      list_ = &out.emplace();
      listKey_ = key;
      where_ = Where::List;
    } else if (kind == Kind::Null) {
      out.reset();
    } else {
      mismatch(kind, fieldPath(key), "array of strings");
    }
  }

  void listElement(Kind kind) {
    if (kind == Kind::String) {
      list_->push_back(text_);
    } else {
      mismatch(kind, fieldPath(listKey_) + "[" + std::to_string(list_->size()) + "]", "string");
    }
  }

  Where where_ = Where::Top;
  Field field_ = Field::None;
  std::vector<std::string>* list_ = nullptr;  // the list being filled
  std::string_view listKey_;                  // its key, for messages
  int skipped_ = 0;                           // containers open inside a skipped value
  std::string text_;                          // the key or string being gathered
  bool flag_ = false;                         // the last boolean seen
};

Error syntaxError(const error_code& ec, std::size_t offset) {
  if (ec == json::error::incomplete) return Error::New("json: unexpected end of JSON input");
  return Error::New("json: " + ec.message() + " at offset " + std::to_string(offset));
}

}  // namespace

Result<Config> DecodeConfig(std::istream& input) {
  json::parse_options options;
  options.max_depth = kMaxDepth;
  options.allow_invalid_utf8 = true;  // repaired in repairText
  json::basic_parser<ConfigHandler> parser(options);
  // On the heap: Boost.JSON 1.81 marks a suspended parse with the parser's own address, so in a
  // chunk that ends where the parser object begins (a stack array just below it) a key ending
  // the chunk reads as a suspension, and the document fails as incomplete or as a syntax error.
  std::vector<char> buffer(4096);
  std::size_t offset = 0;
  while (!parser.done()) {
    input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto size = static_cast<std::size_t>(input.gcount());
    if (size == 0) break;
    // Feed only up to the end of the first value; whatever follows it is ignored.
    for (std::size_t pos = 0; pos < size && !parser.done();) {
      error_code ec;
      pos += parser.write_some(true, buffer.data() + pos, size - pos, ec);
      if (ec) return syntaxError(ec, offset + pos);
    }
    offset += size;
  }
  if (input.bad()) return Error::New("json: read error after " + std::to_string(offset) + " bytes");
  if (!parser.done()) {
    // A number or literal at the very end is complete only once the input ends.
    error_code ec;
    parser.write_some(false, nullptr, 0, ec);
    if (ec) return syntaxError(ec, offset);
  }
  ConfigHandler& handler = parser.handler();
  if (handler.typeError) return handler.typeError;
  return std::move(handler.config);
}

}  // namespace quorvin::policy
