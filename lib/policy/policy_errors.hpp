/*
 * Defines the errors that tell apart the ways a policy's rules can be refused. Being `inline`,
 * each constant is one object across the whole program, where a plain const in a header would give
 * every including source file its own.
 */
#pragma once
// The fixed rule problems. Each is one shared value; callers recognise it inside any wrapping
// with Error::is.
#include "lib/errors/errors.hpp"

namespace quorvin::policy {

inline const Error ErrNoBotRulesDefined =
    Error::New("config: must define at least one (1) bot rule");
inline const Error ErrBotMustHaveName = Error::New("config.Bot: must set name");
inline const Error ErrBotMustHaveUserAgentOrPath =
    Error::New("config.Bot: must set either user_agent_regex, path_regex");
inline const Error ErrBotMustHaveUserAgentOrPathNotBoth =
    Error::New("config.Bot: must set either user_agent_regex, path_regex, and not both");
inline const Error ErrInvalidUserAgentRegex = Error::New("config.Bot: invalid user agent regex");
inline const Error ErrInvalidPathRegex = Error::New("config.Bot: invalid path regex");
inline const Error ErrUnknownAction = Error::New("config.Bot: unknown action");
inline const Error ErrEmptyRemoteAddresses =
    Error::New("config.Bot: remote_addresses must list at least one network");
inline const Error ErrInvalidRemoteAddress = Error::New("config.Bot: invalid remote address");
// An empty list has to be caught before compiling: canonicalDomains returns the same empty vector
// for an empty list and an absent one, so the difference is lost afterwards.
inline const Error ErrEmptyVerifiedDomains =
    Error::New("config.Bot: verified_domains must list at least one domain");
inline const Error ErrInvalidVerifiedDomain = Error::New("config.Bot: invalid verified domain");

}  // namespace quorvin::policy
