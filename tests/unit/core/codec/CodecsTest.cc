/*
 * Round trips through base64, base32 and gzip. The text decoders answer bad input with an empty
 * string, while the gzip output is read back by zlib itself, by way of a temporary file.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>

#include "core/CHandle.h"
#include "core/codec/GZipEncoder.h"
#include "core/codec/base32.h"
#include "core/codec/base64.h"
#include "support/TempDir.h"

namespace korvo {
namespace {

TEST(BaseEncodings, MatchTheVectorsOfRfc4648)
{
  // "foob" has 32 bits. Base64 needs 6 characters for them and pads to 8, base32 needs 7 and pads
  // to 8.
  const struct {
    std::string_view bytes, base64, base32;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "MY======"},
      {"fo", "Zm8=", "MZXQ===="},
      {"foo", "Zm9v", "MZXW6==="},
      {"foob", "Zm9vYg==", "MZXW6YQ="},
      {"fooba", "Zm9vYmE=", "MZXW6YTB"},
      {"foobar", "Zm9vYmFy", "MZXW6YTBOI======"},
      {"\x14\xFB\x9C\x03\xD9\x7E", "FPucA9l+", "CT5ZYA6ZPY======"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64::encode(c.bytes), c.base64);
    EXPECT_EQ(base64::decode(c.base64), c.bytes);
    EXPECT_EQ(base32::encode(c.bytes), c.base32);
    EXPECT_EQ(base32::decode(c.base32), c.bytes);
  }
}

TEST(Base64, SkipsJunkButRefusesBadPadding)
{
  EXPECT_EQ(base64::decode(" Zm9\r\nv\xFFYg= ="), "foob");
  // Decoding ends at the first padding, so the second group is dropped and not refused.
  EXPECT_EQ(base64::decode("Zg==Zg=="), "f");
  for (const char* text : {"Zm9vYg", "Zm9vYg=", "Zm=v", "=Zg=", "Zm9vZ===", "Zm9v====", "  "}) {
    EXPECT_EQ(base64::decode(text), "") << text;
  }
}

TEST(Base32, ReadsEitherCaseAndNothingElse)
{
  EXPECT_EQ(base32::decode("mzxw6yq="), "foob");
  // In turn: padding missing, the digits 0 and 8, which are not in the alphabet, and a space,
  // which base64 would skip.
  for (const char* text : {"MZXW6YQ", "MZXW6YTB0I======", "MZXW6YT8", "MZXW 6YQ"}) {
    EXPECT_EQ(base32::decode(text), "") << text;
  }
}

std::string gunzip(const std::string& member, size_t limit)
{
  // zlib also reads files that are not gzip and passes them through, so the two leading bytes have
  // to be checked here.
  EXPECT_TRUE(member.starts_with("\x1F\x8B"));
  const test::TempDir dir;
  const CHandle<gzFile_s, gzclose> file(gzopen(dir.write("data.gz", member).c_str(), "rb"));
  std::string bytes(limit, '\0');
  // With items of one byte the result is the number of bytes read, which cuts the buffer to the
  // real content.
  bytes.resize(gzfread(bytes.data(), 1, limit, file.get()));
  int error = Z_OK;
  gzerror(file.get(), &error);
  EXPECT_EQ(error, Z_OK);
  return bytes;
}

TEST(GZipEncoder, ProducesOneCompleteMember)
{
  // Random bytes hardly compress, so the encoder has to hand on a large output as well as take a
  // large input.
  std::string noise(300'000, '\0');
  std::mt19937 random;
  std::ranges::generate(noise, [&] { return static_cast<char>(random()); });

  GZipEncoder encoder;
  encoder << "abc" << int64_t{-5} << noise;

  EXPECT_EQ(gunzip(encoder.str(), 2 * noise.size()), "abc-5" + noise);
  EXPECT_EQ(gunzip(GZipEncoder().str(), 1), "");
}

} // namespace
} // namespace korvo
