#include "lib/token/secret_bytes.hpp"

#include <sodium.h>

#include "lib/token/key_pair.hpp"

namespace quorvin::token {

Result<SecretBytes> SecretBytes::Allocate(std::size_t size) {
  if (!SodiumReady()) return Error::New("libsodium cannot run");
  void* region = sodium_malloc(size);
  if (region == nullptr) return Error::New("no memory for key material");
  SecretBytes out;
  // sodium_free wipes the bytes (after making the pages writable again) and unlocks them.
  out.region_.reset(static_cast<unsigned char*>(region), [](unsigned char* p) { sodium_free(p); });
  out.size_ = size;
  return out;
}

void SecretBytes::seal() {
  if (region_) sodium_mprotect_readonly(region_.get());
}

}  // namespace quorvin::token
