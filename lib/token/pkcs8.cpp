#include "lib/token/pkcs8.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace quorvin::token {

namespace {

using Bytes = std::span<const unsigned char>;

constexpr unsigned char kSequence = 0x30, kInteger = 0x02, kOctetString = 0x04, kOID = 0x06,
                        kAttributes = 0xa0, kPublicKey = 0x81;

// One DER element taken from the front of `in`: its tag and its contents. Lengths of up to two
// bytes are enough for any key this reader accepts.
struct Element {
  unsigned char tag;
  Bytes contents;
};

std::optional<Element> take(Bytes& in) {
  if (in.size() < 2) return std::nullopt;
  const unsigned char tag = in[0];
  std::size_t length = in[1], header = 2;
  if (length == 0x81 || length == 0x82) {
    const std::size_t bytes = length & 0x7f;
    if (in.size() < 2 + bytes) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | in[2 + i];
    header += bytes;
  } else if (length > 0x7f) {
    return std::nullopt;
  }
  if (in.size() - header < length) return std::nullopt;
  Element e{tag, in.subspan(header, length)};
  in = in.subspan(header + length);
  return e;
}

std::optional<Bytes> expect(Bytes& in, unsigned char tag) {
  auto e = take(in);
  if (!e || e->tag != tag) return std::nullopt;
  return e->contents;
}

struct Algorithm {
  std::array<unsigned char, 9> oid;
  std::size_t size;
  std::string_view name;
};

// The algorithms a key file is likely to hold by mistake, so the error can name them.
constexpr Algorithm kEd25519{{0x2b, 0x65, 0x70}, 3, "Ed25519"};
constexpr Algorithm kOthers[] = {
    {{0x2b, 0x65, 0x6e}, 3, "an X25519 key"},
    {{0x2b, 0x65, 0x6f}, 3, "an X448 key"},
    {{0x2b, 0x65, 0x71}, 3, "an Ed448 key"},
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01}, 9, "an RSA key"},
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a}, 9, "an RSA-PSS key"},
    {{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01}, 7, "an EC key"},
    {{0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01}, 7, "a DSA key"},
};

bool is(Bytes oid, const Algorithm& a) {
  return std::equal(oid.begin(), oid.end(), a.oid.begin(), a.oid.begin() + a.size);
}

const Error& notPKCS8() {
  static const Error e = Error::New("not a PKCS#8 private key");
  return e;
}

}  // namespace

Result<Ed25519Private> ReadPKCS8Ed25519(Bytes der) {
  auto outer = expect(der, kSequence);
  if (!outer || !der.empty()) return notPKCS8();
  Bytes in = *outer;
  auto version = expect(in, kInteger);
  auto algorithm = expect(in, kSequence);
  if (!version || version->size() != 1 || (*version)[0] > 1 || !algorithm) return notPKCS8();
  auto oid = expect(*algorithm, kOID);
  if (!oid) return notPKCS8();
  if (!is(*oid, kEd25519)) {
    for (const Algorithm& other : kOthers) {
      if (is(*oid, other)) return Error::New(std::string(other.name) + ", not Ed25519");
    }
    return Error::New("a key of another algorithm, not Ed25519");
  }
  // Ed25519 takes no parameters; the private key is an OCTET STRING inside the OCTET STRING.
  auto wrapped = expect(in, kOctetString);
  if (!algorithm->empty() || !wrapped) return notPKCS8();
  auto seed = expect(*wrapped, kOctetString);
  if (!seed || seed->size() != 32 || !wrapped->empty()) return notPKCS8();

  Ed25519Private key{seed->first<32>(), std::nullopt};
  if (!in.empty() && in[0] == kAttributes && !take(in)) return notPKCS8();
  if (!in.empty()) {
    // Version 1's public key: a BIT STRING without unused bits.
    auto pub = expect(in, kPublicKey);
    if (!pub || pub->size() != 33 || (*pub)[0] != 0 || (*version)[0] != 1) return notPKCS8();
    key.pub = pub->subspan(1).first<32>();
  }
  if (!in.empty()) return notPKCS8();
  return key;
}

}  // namespace quorvin::token
