#pragma once
// Bytes of key material, held the way libsodium advises: in their own guarded, locked pages
// (sodium_malloc), read-only once filled, and wiped when the last holder lets go
// (sodium_free), so no copy is left behind in freed memory. Copies share the one region.
#include <cstddef>
#include <memory>

#include "lib/errors/errors.hpp"

namespace quorvin::token {

class SecretBytes {
 public:
  SecretBytes() = default;
  // `size` writable bytes; fill them through writable(), then seal().
  static Result<SecretBytes> Allocate(std::size_t size);

  unsigned char* writable() { return region_.get(); }
  // Makes the region read-only; a later write faults instead of corrupting the key.
  void seal();

  const unsigned char* data() const { return region_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::shared_ptr<unsigned char> region_;
  std::size_t size_ = 0;
};

}  // namespace quorvin::token
