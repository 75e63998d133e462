// The key file reader against keys that the real openssl writes.
#include "lib/token/key_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/token/shell.hpp"

namespace quorvin::token {
namespace {

std::string GenKey(const std::string& algorithm) {
  return Shell("openssl genpkey -algorithm " + algorithm + " 2>/dev/null");
}

class KeyFile : public ::testing::Test {
 protected:
  std::filesystem::path dir_ = [] {
    char name[] = "/tmp/quorvin-keyfile-XXXXXX";
    return std::filesystem::path(mkdtemp(name));
  }();
  ~KeyFile() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text, mode_t mode = 0600) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
    return path;
  }

  // The kid of the first key of `pem` as openssl and sha256sum see it, not as the reader does.
  std::string KidByOpenSSL(const std::string& pem) {
    const std::string path = Write("kid-of.pem", pem);
    return Shell("openssl pkey -in " + path +
                 " -pubout -outform DER | tail -c 32 | sha256sum | cut -c1-16 | tr -d '\\n'");
  }
};

std::string CRLF(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST_F(KeyFile, GoodAndBadFiles) {
  const std::string k1 = GenKey("ed25519"), k2 = GenKey("ed25519"), k3 = GenKey("ed25519");
  const std::string kid1 = KidByOpenSSL(k1), kid2 = KidByOpenSSL(k2), kid3 = KidByOpenSSL(k3);
  ASSERT_EQ(kid1.size(), 16u);
  const std::string rsa =
      Shell("openssl genpkey -algorithm rsa -pkeyopt rsa_keygen_bits:1024 2>/dev/null");
  const std::string pub = Shell("echo '" + k1 + "' | openssl pkey -pubout");

  struct Case {
    std::string name, text;
    mode_t mode;
    std::vector<std::string> kids;  // when the file is good
    std::string error;              // after "key file PATH: "
  };
  const std::vector<Case> cases = {
      {"one-key", k1, 0600, {kid1}, ""},
      {"three-keys", k1 + k2 + "\n" + k3, 0600, {kid1, kid2, kid3}, ""},
      {"crlf-line-ends", CRLF(k1 + k2), 0400, {kid1, kid2}, ""},
      {"group-may-read", k1, 0640, {kid1}, ""},
      {"trailing-garbage", k1 + "garbage\n", 0600, {}, "line 4: text outside a PEM block"},
      {"rsa-key", rsa, 0600, {}, "line 1: an RSA key, not Ed25519"},
      {"x25519-key", GenKey("x25519"), 0600, {}, "line 1: an X25519 key, not Ed25519"},
      {"bad-second-key", k1 + GenKey("x448"), 0600, {}, "line 4: an X448 key, not Ed25519"},
      {"empty-file", "", 0600, {}, "holds no key"},
      {"blank-lines-only", "\n\r\n  \n", 0600, {}, "holds no key"},
      {"not-pem",
       "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI\n",
       0600,
       {},
       "not PEM: no \"-----BEGIN\" line"},
      {"public-key",
       pub,
       0600,
       {},
       "line 1: \"PUBLIC KEY\" is not an unencrypted PKCS#8 \"PRIVATE KEY\""},
      {"cut-short",
       k1.substr(0, k1.find("-----END")),
       0600,
       {},
       "line 1: BEGIN PRIVATE KEY without its END line"},
      {"not-base64",
       "-----BEGIN PRIVATE KEY-----\nMC4C*AQAw\n-----END PRIVATE KEY-----\n",
       0600,
       {},
       "line 1: the key is not valid base64"},
      {"not-pkcs8",
       "-----BEGIN PRIVATE KEY-----\nMAMCAQA=\n-----END PRIVATE KEY-----\n",
       0600,
       {},
       "line 1: not a PKCS#8 private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name + ".pem", c.text, c.mode);
    Result<KeySet> keys = ReadKeyFile(path);
    if (!c.error.empty()) {
      ASSERT_FALSE(keys);
      EXPECT_EQ(keys.error().message(), "key file " + path + ": " + c.error);
      continue;
    }
    ASSERT_TRUE(keys) << keys.error().message();
    std::vector<std::string> kids;
    for (std::size_t i = 0; i < keys->size(); ++i) kids.push_back(keys->kid(i));
    EXPECT_EQ(kids, c.kids);
  }
}

TEST_F(KeyFile, RefusedBeforeReadingWhenOthersMayReadOrTheGroupWrite) {
  const std::string key = GenKey("ed25519");
  for (mode_t mode : {0644, 0604, 0660, 0602}) {
    const std::string path = Write("open.pem", key, mode);
    std::ostringstream expected;
    expected << "key file " << path << ": permissions " << std::oct << std::setw(4)
             << std::setfill('0') << mode
             << " are too open: others must have no access and the group no write access "
                "(chmod 600 "
             << path << ")";
    EXPECT_EQ(ReadKeyFile(path).error().message(), expected.str());
  }
}

TEST_F(KeyFile, MissingOrNotAFile) {
  const std::string missing = (dir_ / "missing.pem").string();
  EXPECT_EQ(ReadKeyFile(missing).error().message(),
            "key file " + missing + ": no such file or directory");
  EXPECT_EQ(ReadKeyFile(dir_.string()).error().message(),
            "key file " + dir_.string() + ": not a regular file");
}

}  // namespace
}  // namespace quorvin::token
