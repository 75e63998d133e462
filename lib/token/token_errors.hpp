#pragma once
// The reasons a pass token is refused; every refusal is recognisable through Error::is.
#include "lib/errors/errors.hpp"

namespace quorvin::token {

extern const Error ErrTokenMalformed;
extern const Error ErrTokenSignatureInvalid;
extern const Error ErrTokenInvalidClaims;
extern const Error ErrTokenExpired;
extern const Error ErrTokenNotValidYet;
extern const Error ErrTokenUsedBeforeIssued;

}  // namespace quorvin::token
