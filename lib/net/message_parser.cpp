#include "lib/net/message_parser.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "lib/net/http.hpp"
#include "lib/net/http_grammar.hpp"

namespace quorvin::net {

namespace {

// What each byte may be: part of a token (method, field name, coding), of a request target,
// of a field value or reason phrase (visible, blank, tab, or any byte past ASCII).
enum : std::uint8_t { kToken = 1, kTarget = 2, kValue = 4 };

constexpr std::array<std::uint8_t, 256> kClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const bool visible = (c > 0x20 && c < 0x7f) || c >= 0x80;
    const bool token = is_token_char(char(c));
    classes[c] = std::uint8_t((token ? kToken : 0) | (visible ? kTarget : 0) |
                              (visible || c == ' ' || c == '\t' ? kValue : 0));
  }
  return classes;
}();

bool is(char c, std::uint8_t what) { return (kClasses[static_cast<unsigned char>(c)] & what) != 0; }

// Scans a run of one class of bytes. Over a whole head the run needs no bounds: the head ends
// in "\r\n\r\n", and a carriage return is in no class.
template <bool kWhole>
const char* skip_run(const char* p, const char* end, std::uint8_t what) {
  if constexpr (kWhole) {
    while (is(*p, what)) ++p;
  } else {
    while (p != end && is(*p, what)) ++p;
  }
  return p;
}

// A run of field-value bytes, sixteen at a time where the input allows: values are the
// longest runs of a head.
template <bool kWhole>
const char* skip_value(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i last_control = _mm_set1_epi8(0x1f);
  const __m128i del = _mm_set1_epi8(0x7f);
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(x, last_control), last_control);
    const int stops = _mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(x, del)));
    if (stops == 0) {
      p += 16;
      continue;
    }
    p += __builtin_ctz(unsigned(stops));
    if (*p != '\t') return p;
    ++p;
  }
#endif
  return skip_run<kWhole>(p, end, kValue);
}

// A run of token bytes (a field name), sixteen at a time while they are letters, digits and
// dashes, as most names are.
template <bool kWhole>
const char* skip_name(const char* p, const char* end) {
#ifdef __SSE2__
  for (; end - p >= 16; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i letter = bytes_in_range(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 'z');
    const __m128i common = _mm_or_si128(_mm_or_si128(letter, bytes_in_range(x, '0', '9')),
                                        _mm_cmpeq_epi8(x, _mm_set1_epi8('-')));
    const auto others = unsigned(~_mm_movemask_epi8(common)) & 0xffffU;
    if (others != 0) {
      p += __builtin_ctz(others);
      break;
    }
  }
#endif
  return skip_run<kWhole>(p, end, kToken);
}

const char* skip_blanks(const char* p, const char* end) {
  while (p != end && (*p == ' ' || *p == '\t')) ++p;
  return p;
}

// [first, last) without the blanks at its end; the value's leading ones are skipped already.
std::string_view up_to_blanks(const char* first, const char* last) {
  while (last != first && (last[-1] == ' ' || last[-1] == '\t')) --last;
  return {first, std::size_t(last - first)};
}

bool is_blank_line_end(const char* lf, const char* from) {
  return lf - from >= 3 && lf[-1] == '\r' && lf[-2] == '\n' && lf[-3] == '\r';
}

// Past the first blank line ("\r\n\r\n") that starts in [from, end), or null. Every line
// feed is a candidate end.
const char* find_blank_line(const char* from, const char* end) {
  const char* p = from;
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n');
  for (; end - p >= 16; p += 16) {
    auto feeds = unsigned(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf)));
    for (; feeds != 0; feeds &= feeds - 1) {
      const char* at = p + __builtin_ctz(feeds);
      if (is_blank_line_end(at, from)) return at + 1;
    }
  }
#endif
  for (; p != end; ++p) {
    if (*p == '\n' && is_blank_line_end(p, from)) return p + 1;
  }
  return nullptr;
}

bool parse_decimal(std::string_view s, std::uint64_t& value) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = std::uint64_t(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

// A quoted string from its opening quote; past its closing quote, or null.
const char* skip_quoted(const char* p, const char* end) {
  for (++p; p != end; ++p) {
    if (*p == '"') return p + 1;
    if (*p == '\\' && ++p == end) return nullptr;
    if (!is(*p, kValue)) return nullptr;
  }
  return nullptr;
}

// chunk-ext = *( BWS ";" BWS name [ BWS "=" BWS ( token / quoted-string ) ] ), to the line's end.
bool valid_chunk_extensions(const char* p, const char* end) {
  while (p != end) {
    p = skip_blanks(p, end);
    if (p == end || *p != ';') return false;
    p = skip_blanks(p + 1, end);
    const char* name = p;
    p = skip_run<false>(p, end, kToken);
    if (p == name) return false;
    const char* after = skip_blanks(p, end);
    if (after == end) return after == p;  // blanks after the last name lead nowhere
    if (*after == ';') {
      p = after;
      continue;
    }
    if (*after != '=') return false;
    p = skip_blanks(after + 1, end);
    if (p != end && *p == '"') {
      p = skip_quoted(p, end);
      if (p == nullptr) return false;
    } else {
      const char* value = p;
      p = skip_run<false>(p, end, kToken);
      if (p == value) return false;
    }
  }
  return true;
}

// A folded value longer than this is refused as a head past its limit.
constexpr std::size_t kFoldedLimit = 4096;

// Where a value joined from folded lines is built: the field is handed out before the step
// that parsed it returns, so one place per thread serves every connection.
std::string& folded_value() {
  thread_local std::string value;
  return value;
}
// A chunk's size line (size and extensions) longer than this is refused.
constexpr std::size_t kChunkLineLimit = 4096;

}  // namespace

FieldName field_name(std::string_view name) {
  switch (name.size()) {
    case 4:
      return iequals(name, "Host") ? FieldName::host : FieldName::other;
    case 6:
      return iequals(name, "Expect") ? FieldName::expect : FieldName::other;
    case 10:
      return iequals(name, "Connection") ? FieldName::connection : FieldName::other;
    case 14:
      return iequals(name, "Content-Length") ? FieldName::content_length : FieldName::other;
    case 16:
      return iequals(name, "Proxy-Connection") ? FieldName::proxy_connection : FieldName::other;
    case 17:
      return iequals(name, "Transfer-Encoding") ? FieldName::transfer_encoding : FieldName::other;
    default:
      return FieldName::other;
  }
}

bool MessageParser::keep_alive() const {
  if (need_eof_) return false;
  return version_ == 11 ? !connection_close_ : connection_keep_alive_;
}

std::size_t MessageParser::put(boost::asio::const_buffer input, error_code& ec) {
  Error err = kNone;
  const std::size_t used = step(static_cast<const char*>(input.data()), input.size(), err);
  ec = err == kNone ? error_code() : make_error_code(err);
  return used;
}

std::size_t MessageParser::step(const char* p, std::size_t n, Error& err) {
  if (state_ == State::done) {
    err = Error::stale_parser;
    return 0;
  }
  if (n == 0) {
    err = Error::need_more;
    return 0;
  }
  switch (state_) {
    case State::head:
      return put_head(p, n, err);
    case State::body:
    case State::chunk_data: {
      const std::size_t used = deliver_body(p, std::size_t(std::min<std::uint64_t>(left_, n)));
      left_ -= used;
      if (left_ == 0) state_ = state_ == State::body ? State::done : State::chunk_size;
      return used;
    }
    case State::body_to_eof:
      return deliver_body(p, n);
    case State::chunk_size:
      return put_chunk_size(p, n, err);
    case State::trailers:
      return put_trailers(p, n, err);
    case State::done:
      break;
  }
  return 0;
}

void MessageParser::put_eof(error_code& ec) {
  ec = {};
  if (state_ == State::body_to_eof) state_ = State::done;
  if (state_ != State::done) ec = Error::partial_message;
}

// The head is parsed once it is whole, so that its fields are handed out once. A first look
// at an unfinished head checks what has come, so that a broken one is refused at once; later
// looks only search on for its end, from where the last one stopped.
std::size_t MessageParser::put_head(const char* p, std::size_t n, Error& err) {
  const bool first_look = !std::exchange(got_some_, true);
  const std::size_t window = std::min(n, kHeaderLimit);
  // Most heads come alone, and then the input ends with the blank line.
  const bool ends_whole = window >= 4 && std::memcmp(p + window - 4, "\r\n\r\n", 4) == 0;
  if (ends_whole || find_blank_line(p + std::min(scan_, window), p + window) != nullptr) {
    const char* end = parse_head<true>(p, p + window, err);
    if (err == kNone) finish_head(err);
    return err == kNone ? std::size_t(end - p) : 0;
  }
  if (first_look) {
    parse_head<false>(p, p + window, err);
    if (err != Error::need_more) return 0;
  }
  err = n >= kHeaderLimit ? Error::header_limit : Error::need_more;
  scan_ = window >= 3 ? window - 3 : 0;
  return 0;
}

// Parses a head from `p` and returns where it ends. Over a whole head (a blank line before
// `end`) the start line and fields are handed out; otherwise they are only checked, and the
// end of the input gives need_more.
template <bool kWhole>
const char* MessageParser::parse_head(const char* p, const char* end, Error& err) {
  p = kind_ == Kind::request ? parse_request_line<kWhole>(p, end, err)
                             : parse_status_line<kWhole>(p, end, err);
  while (err == kNone) {
    if (end - p < 2) {
      err = Error::need_more;
    } else if (p[0] == '\r') {
      if (p[1] != '\n') err = Error::bad_line_ending;
      return p + 2;
    } else {
      p = parse_field<kWhole>(p, end, err);
    }
  }
  return p;
}

// request-line = method SP request-target SP HTTP-version CRLF
template <bool kWhole>
const char* MessageParser::parse_request_line(const char* p, const char* end, Error& err) {
  const char* method = p;
  p = skip_run<kWhole>(p, end, kToken);
  if (p == end) return err = Error::need_more, p;
  if (*p != ' ' || p == method) return err = Error::bad_method, p;
  const std::string_view method_text(method, std::size_t(p - method));
  const char* target = ++p;
  p = skip_run<kWhole>(p, end, kTarget);
  if (p == end) return err = Error::need_more, p;
  if (*p != ' ' || p == target) return err = Error::bad_target, p;
  const std::string_view target_text(target, std::size_t(p - target));
  p = parse_version(p + 1, end, err);
  if (err != kNone) return p;
  if (end - p < 2) return err = Error::need_more, p;
  if (p[0] != '\r' || p[1] != '\n') return err = Error::bad_version, p;
  if (kWhole) on_request_line(method_text, target_text, err);
  return p + 2;
}

// status-line = HTTP-version SP 3DIGIT SP reason-phrase CRLF
template <bool kWhole>
const char* MessageParser::parse_status_line(const char* p, const char* end, Error& err) {
  p = parse_version(p, end, err);
  if (err != kNone) return p;
  if (p == end) return err = Error::need_more, p;
  if (*p++ != ' ') return err = Error::bad_version, p;
  if (end - p < 4) return err = Error::need_more, p;
  for (int i = 0; i < 3; ++i) {
    if (p[i] < '0' || p[i] > '9') return err = Error::bad_status, p;
  }
  if (p[3] != ' ') return err = Error::bad_status, p;
  status_ = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
  p = skip_value<kWhole>(p + 4, end);
  if (end - p < 2) return err = Error::need_more, p;
  if (p[0] != '\r') return err = Error::bad_reason, p;
  if (p[1] != '\n') return err = Error::bad_line_ending, p;
  return p + 2;
}

// HTTP-version = "HTTP/" DIGIT "." DIGIT, of which 1.0 and 1.1 are spoken.
const char* MessageParser::parse_version(const char* p, const char* end, Error& err) {
  if (end - p < 8) return err = Error::need_more, p;
  if (std::memcmp(p, "HTTP/", 5) != 0 || p[5] < '0' || p[5] > '9' || p[6] != '.' || p[7] < '0' ||
      p[7] > '9') {
    return err = Error::bad_version, p;
  }
  version_ = unsigned(p[5] - '0') * 10 + unsigned(p[7] - '0');
  if (version_ < 10 || version_ > 11) return err = Error::bad_version, p;
  return p + 8;
}

// field-line = field-name ":" OWS field-value OWS CRLF, where a line that starts with a blank
// continues the value before it (obsolete folding).
template <bool kWhole>
const char* MessageParser::parse_field(const char* p, const char* end, Error& err) {
  const char* first = p;
  p = skip_name<kWhole>(p, end);
  if (p == end) return err = Error::need_more, p;
  if (*p != ':' || p == first) return err = Error::bad_field, p;
  const std::string_view name(first, std::size_t(p - first));
  ++p;
  std::string_view value;
  std::string* folded = nullptr;
  for (;;) {
    const char* piece_first = skip_blanks(p, end);
    p = skip_value<kWhole>(piece_first, end);
    // The line's end, and one byte past it to see whether the next line folds.
    if (end - p < 3) return err = Error::need_more, p;
    if (p[0] != '\r') return err = Error::bad_value, p;
    if (p[1] != '\n') return err = Error::bad_line_ending, p;
    const std::string_view piece = up_to_blanks(piece_first, p);
    p += 2;
    const bool folds = *p == ' ' || *p == '\t';
    if (folded == nullptr && !folds) {
      value = piece;
      break;
    }
    if (folded == nullptr) {
      folded = &folded_value();
      folded->clear();
    }
    if (!piece.empty()) {
      if (!folded->empty()) *folded += ' ';
      folded->append(piece);
      if (folded->size() > kFoldedLimit) return err = Error::header_limit, p;
    }
    if (!folds) {
      value = *folded;
      break;
    }
  }
  if (kWhole) {
    const FieldName known = field_name(name);
    if (known != FieldName::other) frame(known, value, err);
    if (err == kNone) on_field(known, name, value, err);
  }
  return p;
}

// What the framing fields say about the connection and the body.
void MessageParser::frame(FieldName known, std::string_view value, Error& err) {
  switch (known) {
    case FieldName::connection:
    case FieldName::proxy_connection:
      for_each_element(value, [&](std::string_view option) {
        if (!is_token(option)) err = Error::bad_value;
        connection_close_ |= iequals(option, "close");
        connection_keep_alive_ |= iequals(option, "keep-alive");
        connection_upgrade_ |= iequals(option, "upgrade");
      });
      return;
    case FieldName::content_length: {
      if (chunked_) {
        err = Error::bad_content_length;
        return;
      }
      // A list of lengths, all the same ("5, 5"), as said in more than one field.
      std::size_t lengths = 0;
      const std::size_t elements = for_each_element(value, [&](std::string_view element) {
        ++lengths;
        std::uint64_t length = 0;
        if (!parse_decimal(element, length)) {
          err = Error::bad_content_length;
        } else if (has_length_ && length != left_ && err == kNone) {
          err = Error::multiple_content_length;
        }
        has_length_ = true;
        left_ = length;
      });
      if (lengths != elements) err = Error::bad_content_length;
      return;
    }
    case FieldName::transfer_encoding: {
      if (chunked_ || has_length_) {
        err = Error::bad_transfer_encoding;
        return;
      }
      // Chunked only when it is the last coding, said once.
      std::size_t codings = 0;
      std::size_t last_chunked = 0;
      for_each_element(value, [&](std::string_view coding) {
        ++codings;
        if (iequals(coding, "chunked"))
          last_chunked = last_chunked == 0 ? codings : ~std::size_t(0);
      });
      chunked_ = codings > 0 && last_chunked == codings;
      return;
    }
    default:
      return;
  }
}

// Where the body ends: RFC 9112 section 6.3.
void MessageParser::finish_head(Error& err) {
  const bool bodiless_status = status_ / 100 == 1 || status_ == 204 || status_ == 304;
  if (no_body_ || (kind_ == Kind::response && bodiless_status)) {
    state_ = State::done;
  } else if (has_length_) {
    state_ = left_ > 0 ? State::body : State::done;
  } else if (chunked_) {
    state_ = State::chunk_size;
  } else {
    // Without a length a request has no body, and a response runs to the connection's end.
    need_eof_ = kind_ == Kind::response;
    state_ = need_eof_ ? State::body_to_eof : State::done;
  }
  on_header(err);
}

// chunk = chunk-size [ chunk-ext ] CRLF chunk-data CRLF; a size of zero ends the body.
std::size_t MessageParser::put_chunk_size(const char* p, std::size_t n, Error& err) {
  const char* end = p + n;
  const char* line = p;
  if (expect_crlf_) {
    if (n < 2) return err = Error::need_more, 0;
    if (p[0] != '\r' || p[1] != '\n') return err = Error::bad_chunk, 0;
    line += 2;
  }
  const auto* cr = static_cast<const char*>(std::memchr(line, '\r', std::size_t(end - line)));
  if (cr == nullptr || cr + 1 == end) {
    err = end - line > std::ptrdiff_t(kChunkLineLimit) ? Error::bad_chunk : Error::need_more;
    return 0;
  }
  if (cr[1] != '\n') return err = Error::bad_line_ending, 0;
  std::uint64_t size = 0;
  const char* q = line;
  for (int d = 0; q != cr && (d = hex_value(*q)) >= 0; ++q) {
    if (size > (std::numeric_limits<std::uint64_t>::max() - std::uint64_t(d)) / 16) {
      return err = Error::bad_chunk, 0;
    }
    size = size * 16 + std::uint64_t(d);
  }
  if (q == line) return err = Error::bad_chunk, 0;
  if (!valid_chunk_extensions(q, cr)) return err = Error::bad_chunk_extension, 0;
  left_ = size;
  expect_crlf_ = size > 0;
  state_ = size > 0 ? State::chunk_data : State::trailers;
  scan_ = 0;
  return std::size_t(cr + 2 - p);
}

// trailer-section = *( field-line CRLF ) CRLF. The fields are checked and left out: the head
// they would belong to has gone on already.
std::size_t MessageParser::put_trailers(const char* p, std::size_t n, Error& err) {
  if (n < 2) return err = Error::need_more, 0;
  const char* end = p + 2;
  if (p[0] != '\r' || p[1] != '\n') {
    const std::size_t window = std::min(n, kHeaderLimit);
    end = find_blank_line(p + std::min(scan_, window), p + window);
    if (end == nullptr) {
      err = n >= kHeaderLimit ? Error::header_limit : Error::need_more;
      scan_ = window >= 3 ? window - 3 : 0;
      return 0;
    }
    for (const char* q = p; q != end - 2 && err == kNone;) q = parse_field<false>(q, end, err);
    if (err != kNone) return 0;
  }
  state_ = State::done;
  return std::size_t(end - p);
}

std::size_t MessageParser::deliver_body(const char* p, std::size_t n) {
  if (dest_ == nullptr) {
    body_view_ = {p, n};
    return n;
  }
  const std::size_t used = std::min(n, dest_size_ - delivered_);
  if (used > 0) std::memcpy(dest_ + delivered_, p, used);
  delivered_ += used;
  return used;
}

}  // namespace quorvin::net
