/*
 * Defines the one shared object behind each refusal reason; the header's extern declarations give
 * these constants external linkage, without which other files could not link to them.
 */
#include "lib/token/token_errors.hpp"

namespace quorvin::token {

const Error ErrTokenMalformed = Error::New("token is malformed");
const Error ErrTokenSignatureInvalid = Error::New("token signature is invalid");
const Error ErrTokenInvalidClaims = Error::New("token has invalid claims");
const Error ErrTokenExpired = Error::New("token is expired");
const Error ErrTokenNotValidYet = Error::New("token is not valid yet");
const Error ErrTokenUsedBeforeIssued = Error::New("token used before issued");

}  // namespace quorvin::token
