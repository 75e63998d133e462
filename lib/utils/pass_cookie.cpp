/*
 * Builds the Set-Cookie values that store and remove the pass token. Both go through Cookie, so
 * name and path stay equal, which a browser needs to match the removal to the stored cookie. The
 * header builders take the time as an argument, and SetPassCookie supplies the system clock and
 * the Secure choice.
 */
#include "lib/utils/pass_cookie.hpp"

#include <cstdio>

namespace quorvin::utils {

namespace {

using namespace std::chrono;

// IMF-fixdate (RFC 7231): "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HTTPDate(system_clock::time_point t) {
  // Fixed English names, since strftime would follow the locale. Weekdays count from Sunday as 0,
  // months from 1, hence the - 1 below.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // floor rounds down even before 1970, where a duration_cast would round up and make the time of
  // day negative.
  const auto instant = floor<seconds>(t);
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss time{instant - day};
  char text[32];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02ld:%02ld:%02ld GMT",
                kDays[weekday(day).c_encoding()], unsigned(date.day()),
                kMonths[unsigned(date.month()) - 1], int(date.year()), long(time.hours().count()),
                long(time.minutes().count()), long(time.seconds().count()));
  return text;
}

// `max_age` is either empty or a whole attribute with its own leading "; ".
std::string Cookie(std::string_view value, system_clock::time_point expires,
                   std::string_view max_age, bool secure) {
  std::string out(kPassCookieName);
  out.append("=").append(value).append("; Path=/; Expires=").append(HTTPDate(expires));
  out.append(max_age).append("; HttpOnly");
  if (secure) out.append("; Secure");
  out.append("; SameSite=Lax");
  return out;
}

std::string_view trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  // A non-blank character exists here, so find_last_not_of cannot return npos.
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

std::string PassCookieHeader(std::string_view token, system_clock::time_point now, bool secure) {
  return Cookie(token, now + days(7), "", secure);
}

std::string ClearCookieHeader(system_clock::time_point now) {
  return Cookie("", now - hours(1), "; Max-Age=0", false);
}

bool ArrivedOverHTTPS(const net::Request& r) {
  const std::string_view proto = r.headers.get("X-Forwarded-Proto");
  // Without a comma, find gives npos and substr keeps the whole value; "https, http" is cut to
  // "https".
  return net::iequals(trimmed(proto.substr(0, proto.find(','))), "https");
}

void SetPassCookie(net::ResponseWriter& w, std::string_view token, const net::Request& r) {
  w.header().add("Set-Cookie", PassCookieHeader(token, system_clock::now(), ArrivedOverHTTPS(r)));
}

}  // namespace quorvin::utils
