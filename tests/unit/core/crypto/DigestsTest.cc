/*
 * Compares digests and HMACs with published values and checks how bad names, short buffers and a
 * missing algorithm are reported. Objects are used more than once in several tests, because a
 * digest needs reset() before its next message while an HMAC starts afresh by itself. Algorithm
 * names are matched exactly, and the HMAC accepts fewer of them than the digest does.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>

#include "core/Exception.h"
#include "core/crypto/Checksum.h"
#include "core/crypto/HMAC.h"
#include "core/crypto/MessageDigest.h"
#include "core/text/coding.h"

namespace korvo {
namespace {

using util::security::HMAC;

// "abc", the example of RFC 1321 and RFC 6234.
TEST(MessageDigest, MatchesThePublishedVectorsInPiecesAndAfterReset)
{
  const struct {
    std::string_view type, hex;
  } cases[] = {
      {"sha-1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha-224", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {"sha-256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha-384", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
                  "8086072ba1e7cc2358baeca134c825a7"},
      {"sha-512", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                  "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"md5", "900150983cd24fb0d6963f7d28e17f72"},
      {"adler32", "024d0127"},
  };
  for (const auto& c : cases) {
    MessageDigest digest(c.type);
    // Splitting the message, even with an empty piece in between, must not change the digest.
    EXPECT_EQ(util::toHex(digest.update("a").update(ByteView()).update("bc").digest()), c.hex);
    digest.reset();
    EXPECT_EQ(util::toHex(digest.update("abc").digest()), c.hex);
    EXPECT_TRUE(MessageDigest::isValidHash(c.type, c.hex));
    EXPECT_FALSE(MessageDigest::isValidHash(c.type, c.hex.substr(1)));
    // The length is right here, but 'g' is no hex digit.
    EXPECT_FALSE(MessageDigest::isValidHash(c.type, std::string(c.hex.size(), 'g')));
  }
}

TEST(MessageDigest, KnowsItsAlgorithmsByExactName)
{
  for (const char* name : {"sha1", "SHA-1", ""}) {
    EXPECT_FALSE(MessageDigest::supports(name)) << name;
    // An empty hash must not pass for an unknown type, as it could if the expected length were
    // taken as zero.
    EXPECT_FALSE(MessageDigest::isValidHash(name, "")) << name;
    EXPECT_THROW(MessageDigest{name}, DlAbortEx) << name;
  }
  EXPECT_EQ(MessageDigest::getCanonicalHashType("sha256"), "sha-256");
  // A name without a known alias comes back unchanged, not as an error.
  EXPECT_EQ(MessageDigest::getCanonicalHashType("sha224"), "sha224");
}

TEST(MessageDigest, HashesNothingIntoABufferThatIsTooShort)
{
  MessageDigest digest("sha-1");
  std::array<uint8_t, 20> out{};

  // SHA-1 needs 20 bytes and gets 19. The same digest then hashes "abc" correctly, so the refused
  // call leaves no trace of its "x".
  EXPECT_THROW(message_digest::digest(std::span(out).first(19), digest, asBytes("x")), DlAbortEx);
  message_digest::digest(out, digest, asBytes("abc"));

  EXPECT_EQ(asChars(out), message_digest::sha1("abc"));
}

TEST(MessageDigestDeathTest, ThrowsWhenOpenSslCannotProvideTheAlgorithm)
{
  // A new process, in which no algorithm has been fetched yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The property setting applies to the whole process, so it is made in a child, where it cannot
  // disturb other tests. No provider matches it, which makes fetching an algorithm fail.
  EXPECT_EXIT(
      {
        EVP_set_default_properties(nullptr, "provider=none");
        try {
          MessageDigest("sha-256").reset();
        } catch (const DlAbortEx&) {
          std::_Exit(0);
        }
      },
      testing::ExitedWithCode(0), "");
}

TEST(Checksum, SortsTheStrongestFirstAndTheUnknownLast)
{
  std::vector<Checksum> checksums;
  // "crc" is no known algorithm, but a Checksum can still hold it, and sorting puts it after the
  // known ones.
  for (const char* type : {"crc", "md5", "sha-512", "sha-1", "sha-256"}) {
    checksums.emplace_back(type, "digest");
  }
  std::ranges::sort(checksums, HashTypeStronger());

  std::vector<std::string> types;
  std::ranges::transform(checksums, std::back_inserter(types), &Checksum::getHashType);
  EXPECT_THAT(types, testing::ElementsAre("sha-512", "sha-256", "sha-1", "md5", "crc"));
  // Neither of the two is stronger than the other, so they rank as equals.
  EXPECT_FALSE(MessageDigest::isStronger("md5", "adler32"));
  EXPECT_FALSE(MessageDigest::isStronger("adler32", "md5"));
}

TEST(Hmac, MatchesTheVectorsOfRfc2202AndRfc4231EveryTime)
{
  const std::string_view question = "what do ya want for nothing?";
  const std::string_view longKeyText = "Test Using Larger Than Block-Size Key - Hash Key First";
  // A key longer than the block is hashed first. The 80 bytes exceed the 64 of SHA-1, and the 131
  // bytes exceed the 128 of SHA-512.
  const struct {
    std::string_view type;
    std::string key;
    std::string_view message, hex;
  } cases[] = {
      {"sha-1", "Jefe", question, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"sha-224", "Jefe", question, "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
      {"sha-256", "Jefe", question,
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"sha-384", "Jefe", question,
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e"
       "8e2240ca5e69e2c78b3239ecfab21649"},
      {"sha-512", "Jefe", question,
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
       "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {"sha-1", std::string(80, '\xAA'), longKeyText, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"sha-512", std::string(131, '\xAA'), longKeyText,
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
       "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
      {"sha-1", "", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
  };
  for (const auto& c : cases) {
    // The empty key is passed as a default view, which has no data pointer, to show that this
    // counts as a key of length zero.
    HMAC hmac(c.type, c.key.empty() ? ByteView() : asBytes(c.key));
    EXPECT_EQ(util::toHex(hmac.getResult(c.message).getBytes()), c.hex);
    // The second call must start again from the key, with nothing left of the first message.
    EXPECT_EQ(util::toHex(hmac.getResult(c.message).getBytes()), c.hex);
  }
}

TEST(Hmac, ResultsAreEqualOnlyForTheSameKeyAndMessage)
{
  const auto hmac = HMAC::createRandom("sha-1");
  const auto expected = hmac->getResult("secret");

  EXPECT_TRUE(hmac->getResult("secret") == expected);
  EXPECT_FALSE(hmac->getResult("secreT") == expected);
  EXPECT_FALSE(HMAC::createRandom("sha-1")->getResult("secret") == expected);
  // Results of different algorithms cannot be compared, and asking is an error, not a plain false.
  // The == binds tighter than the assignment, so std::ignore merely takes its result.
  EXPECT_THROW(std::ignore = HMAC::createRandom("sha-256")->getResult("secret") == expected,
               std::domain_error);
}

TEST(Hmac, RefusesAlgorithmsOutsideTheShaFamily)
{
  // "md5" and "adler32" are valid digests and are still refused here. The factory answers with
  // null, the constructor with an exception.
  for (const char* name : {"md5", "adler32", "sha1", "sha-3", ""}) {
    EXPECT_EQ(HMAC::createRandom(name), nullptr) << name;
    EXPECT_THROW(HMAC(name, asBytes("key")), FatalException) << name;
  }
}

} // namespace
} // namespace korvo
