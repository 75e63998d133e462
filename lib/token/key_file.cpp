/*
 * Turns a key file into a set of key pairs in three steps: the file is checked and read into
 * guarded memory, its text is cut into PEM blocks, and each block is decoded, parsed and expanded
 * into a pair. The blocks are views into the text, so the buffer has to stay alive until the set
 * is built. The first error ends the work, so one bad key refuses the whole file.
 */
#include "lib/token/key_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/token/pem.hpp"
#include "lib/token/pkcs8.hpp"

namespace quorvin::token {

namespace {

constexpr std::size_t kLargestFile = std::size_t{64} * 1024;  // hundreds of keys
constexpr std::string_view kLabel = "PRIVATE KEY";

// The lower-case first letter lets the reason follow the "key file PATH: " prefix; the cast is
// there because tolower is undefined for negative char values.
std::string systemError(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

// Owns one descriptor and closes it on every return path of readAll; a copy would close it a
// second time, so copying is ruled out.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Group-readable stays allowed: a Kubernetes Secret mounted for an fsGroup, or a key handed
// over through an ACL, shows the group's read bit.
Error checkMode(mode_t mode, std::string_view path) {
  // The mask is 0027: 0640 passes, while 0644 leaves 0004 and is refused.
  if ((mode & (S_IRWXO | S_IWGRP)) == 0) return {};
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  return Error::New("permissions " + std::string(octal) +
                    " are too open: others must have no access and the group no write access "
                    "(chmod 600 " +
                    std::string(path) + ")");
}

// The whole file, in guarded memory.
Result<SecretBytes> readAll(std::string_view path) {
  const std::string name(path);
  File file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.fd() < 0) return Error::New(systemError(errno));
  // Asking the open descriptor, not the path, makes the checks hold for the very file that is
  // read, even if the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return Error::New(systemError(errno));
  if (!S_ISREG(st.st_mode)) return Error::New("not a regular file");
  if (Error e = checkMode(st.st_mode, path)) return e;
  if (static_cast<std::size_t>(st.st_size) > kLargestFile) {
    return Error::New("larger than 64 KiB, not a key file");
  }
  Result<SecretBytes> text = SecretBytes::Allocate(static_cast<std::size_t>(st.st_size) + 1);
  if (!text) return text.error();
  std::size_t length = 0;
  while (length < static_cast<std::size_t>(st.st_size)) {
    const ssize_t n = ::read(file.fd(), text->writable() + length, st.st_size - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::New(systemError(errno));
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  text->writable()[length] = '\0';
  return text;
}

// The key pair of one PEM block.
Result<KeyPair> readKey(const PEMBlock& block) {
  const std::string at = "line " + std::to_string(block.line) + ": ";
  if (block.label != kLabel) {
    return Error::New(at + "\"" + std::string(block.label) +
                      "\" is not an unencrypted PKCS#8 \"PRIVATE KEY\"");
  }
  // An upper bound, as the body's size also counts line ends: 64 characters and a newline give 65
  // / 4 * 3 + 3 = 51 bytes for the 48 decoded.
  Result<SecretBytes> der = SecretBytes::Allocate(block.body.size() / 4 * 3 + 3);
  if (!der) return der.error();
  std::size_t length = 0;
  if (sodium_base642bin(der->writable(), der->size(), block.body.data(), block.body.size(),
                        " \t\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return Error::New(at + "the key is not valid base64");
  }
  Result<Ed25519Private> key = ReadPKCS8Ed25519({der->data(), length});
  if (!key) return Error::New(at + key.error().message());
  Result<KeyPair> pair = KeyPairFromSeed(key->seed);
  if (!pair) return pair.error();
  const auto& pub = key->pub;
  // A stored public key is only compared; the pair always carries the one derived from the seed.
  if (pub && !std::equal(pub->begin(), pub->end(), pair->pub.bytes.begin())) {
    return Error::New(at + "its public key does not match its private key");
  }
  return pair;
}

}  // namespace

Result<KeySet> ReadKeys(std::string_view text) {
  Result<std::vector<PEMBlock>> blocks = ParsePEM(text);
  if (!blocks) return blocks.error();
  // KeySet takes its signer from the front of the list, so an empty one must not get past here.
  if (blocks->empty()) return Error::New("holds no key");
  std::vector<KeyPair> keys;
  for (const PEMBlock& block : *blocks) {
    Result<KeyPair> key = readKey(block);
    if (!key) return key.error();
    keys.push_back(std::move(*key));
  }
  return KeySet::Shared(std::move(keys));
}

Result<KeySet> ReadKeyFile(std::string_view path) {
  const auto named = [path](const Error& e) {
    return Error::Wrap("key file " + std::string(path), e);
  };
  Result<SecretBytes> text = readAll(path);
  if (!text) return named(text.error());
  // The last byte is the NUL that readAll adds; passed on, it would count as text outside a block.
  Result<KeySet> keys = ReadKeys({reinterpret_cast<const char*>(text->data()), text->size() - 1});
  if (!keys) return named(keys.error());
  return keys;
}

}  // namespace quorvin::token
