/*
 * Samples the random numbers for evenness, then takes the generator away to see the failure
 * reported.
 */
#include "core/crypto/random.h"

#include <gmock/gmock.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <array>

#include "core/CHandle.h"
#include "core/Exception.h"

namespace korvo {
namespace {

TEST(SimpleRandomizer, CoversTheWholeRangeEvenly)
{
  // The bounds are 3 and nearly INT64_MAX. Dividing by a third of the bound sorts results into 0,
  // 1 and 2, and at() throws for one outside.
  for (const int64_t third : {int64_t{1}, INT64_MAX / 3}) {
    std::array<int, 3> counts{};
    for (int i = 0; i < 3000; ++i) {
      ++counts.at(SimpleRandomizer::getInstance().getRandomNumber(3 * third) / third);
    }
    // Nearly eight standard deviations below the mean.
    EXPECT_THAT(counts, testing::Each(testing::Gt(800)));
  }
}

TEST(SimpleRandomizer, ThrowsWhenThereIsNoGenerator)
{
  const CHandle<OSSL_LIB_CTX, OSSL_LIB_CTX_free> empty(OSSL_LIB_CTX_new());
  // Loading the null provider keeps OpenSSL from falling back to its default one.
  const CHandle<OSSL_PROVIDER, OSSL_PROVIDER_unload> none(OSSL_PROVIDER_load(empty.get(), "null"));
  OSSL_LIB_CTX* usual = OSSL_LIB_CTX_set0_default(empty.get());

  std::array<uint8_t, 8> bytes{};
  EXPECT_THROW(util::generateRandomData(bytes), FatalException);

  // The old context must return before `empty` is freed.
  OSSL_LIB_CTX_set0_default(usual);
  ERR_clear_error();
}

} // namespace
} // namespace korvo
