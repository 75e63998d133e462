#pragma once
// The operator's key file: one or more Ed25519 private keys, PEM-encoded PKCS#8 one after
// another (`openssl genpkey -algorithm ed25519` writes one). The first signs, all verify.
#include <string_view>

#include "lib/errors/errors.hpp"
#include "lib/token/key_set.hpp"

namespace quorvin::token {

// Refuses, as ssh does, a file that others may read (or its group write); every error starts
// with "key file PATH: " and says what is wrong. The file's bytes are only ever held in
// guarded memory, wiped once read.
Result<KeySet> ReadKeyFile(std::string_view path);

// The keys of a key file's text, with ReadKeyFile's errors but without the file's name.
Result<KeySet> ReadKeys(std::string_view text);

}  // namespace quorvin::token
