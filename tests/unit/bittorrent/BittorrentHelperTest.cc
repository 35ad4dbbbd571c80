/*
 * Tests the helpers that check numbers from peers, convert addresses between text and compact
 * bytes, read peer lists, choose the fast set and make peer ids. The tests call free functions
 * directly, mostly with a value on each side of a limit. Malformed input shows up in two ways: the
 * wire checks throw DlAbortEx, while the address and peer list functions return an empty result or
 * skip the entry. The peer id and agent are process-wide state, so their test clears them first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>

#include "bittorrent/bittorrent_helper.h"
#include "bittorrent/peer/Peer.h"
#include "core/Exception.h"
#include "core/value/ValueBase.h"
#include "core/value/bencode2.h"
#include "support/metainfo.h"

namespace korvo::bittorrent {
namespace {

using namespace std::literals;
using namespace test;
using testing::ElementsAre;

TEST(WireChecks, AcceptUpToTheBoundaryAndNoFurther)
{
  // An empty refusal means that the check must pass. For bitfields, 10 pieces need two bytes and
  // use the top two bits of the second: 0xc0 fits, while 0xe0 sets a spare bit. The range from
  // INT32_MAX must be refused although its end overflows 32 bits.
  const struct {
    std::function<void()> check;
    std::string_view refusal;
  } cases[] = {
      {[] { checkIndex(9, 10); }, ""},
      {[] { checkIndex(10, 10); }, "Invalid index: 10"},
      {[] { checkBegin(15, 16); }, ""},
      {[] { checkBegin(16, 16); }, "Invalid begin: 16"},
      {[] { checkBegin(-1, 16); }, "Invalid begin: -1"},
      {[] { checkLength(65536); }, ""},
      {[] { checkLength(65537); }, "Length too long: 65537 > 64KB"},
      {[] { checkLength(0); }, "Invalid length: 0"},
      {[] { checkLength(-5); }, "Invalid length: -5"},
      {[] { checkRange(15, 1, 16); }, ""},
      {[] { checkRange(15, 2, 16); }, "Invalid range: begin=15, length=2"},
      {[] { checkRange(INT32_MAX, 2, 16); }, "Invalid range: begin=2147483647, length=2"},
      {[] { checkBitfield({}, 0); }, ""},
      {[] { checkBitfield(asBytes("\xff\xff"), 16); }, ""},
      {[] { checkBitfield(asBytes("\xff\xc0"), 10); }, ""},
      {[] { checkBitfield(asBytes("\xff\xe0"), 10); }, "Invalid bitfield"},
      {[] { checkBitfield(asBytes("\xff"), 10); }, "Invalid bitfield length: 1"},
  };
  for (const auto& c : cases) {
    // Stays empty if nothing is thrown. An exception of another type is not caught and fails the
    // test.
    std::string refusal;
    try {
      c.check();
    } catch (const DlAbortEx& e) {
      refusal = e.what();
    }
    EXPECT_EQ(refusal, c.refusal);
  }
}

TEST(CompactAddress, PacksAndUnpacksBothFamilies)
{
  // Four address bytes, then the port with its high byte first: 6881 is 0x1ae1. A host name has no
  // compact form.
  EXPECT_EQ(packcompact("192.168.0.1", 6881), "\xc0\xa8\x00\x01\x1a\xe1"s);
  EXPECT_EQ(packcompact("example.org", 6881), "");

  const std::string ipv6 = packcompact("2001:db8::1", 6881);
  EXPECT_EQ(unpackcompact(asBytes(ipv6), AF_INET6), std::pair("2001:db8::1"s, uint16_t{6881}));
  // An IPv6 entry has 16 address bytes and 2 for the port, so 17 bytes are one short.
  EXPECT_EQ(unpackcompact(asBytes(ipv6).first(17), AF_INET6).first, "");
  EXPECT_EQ(unpackcompact(asBytes(ipv6), AF_UNIX).first, "");
}

TEST(ExtractPeer, ReadsBothFormsAndSkipsWhatIsMalformed)
{
  const auto peersOf = [](const std::string& encoded) {
    std::vector<std::shared_ptr<Peer>> peers;
    extractPeer(bencode2::decode(encoded).get(), AF_INET, peers);
    std::string text;
    for (const auto& peer : peers) {
      text += peer->getIPAddress() + ':' + std::to_string(peer->getPort()) + ' ';
    }
    return text;
  };
  const auto listed = [](int64_t port) {
    return bdict({{"ip", bstr("::1")}, {"port", bint(port)}});
  };
  // Two entries of six bytes. The ports 0x0050 and 0x0100 differ from their swapped forms, so a
  // wrong byte order would show.
  const auto two = "\x0a\0\0\x01\0\x50\x0a\0\0\x02\x01\0"s;

  EXPECT_EQ(peersOf(bstr(two)), "10.0.0.1:80 10.0.0.2:256 ");
  // One byte too many voids the whole string, whereas a bad entry in a list is skipped alone.
  EXPECT_EQ(peersOf(bstr(two + 'x')), "");
  EXPECT_EQ(peersOf(blist({listed(0), listed(65535), listed(65536), bint(1), "d4:porti1ee"})),
            "::1:65535 ");
  EXPECT_EQ(peersOf(bint(6)), "");
}

TEST(FastSet, DependsOnTheNetworkOfAnIPv4Peer)
{
  const std::string hash(20, '\xaa');
  const auto setOf = [&](const char* address) { return computeFastSet(address, 1313, hash, 9); };

  EXPECT_THAT(setOf("80.4.4.200"), ElementsAre(363, 43, 220, 1252, 710, 1213, 1059, 13, 1303));
  // The first number decides how much of the address counts: two parts at 191, three at 192. Peers
  // of one network thus get the same set.
  EXPECT_EQ(setOf("191.4.4.200"), setOf("191.4.5.1"));
  EXPECT_EQ(setOf("192.4.4.200"), setOf("192.4.4.1"));
  EXPECT_NE(setOf("192.4.4.200"), setOf("192.4.5.200"));
  EXPECT_THAT(setOf("::1"), ElementsAre());
  // With just 3 pieces the 9 wanted ones cannot be found, so the search has to stop at 3.
  EXPECT_THAT(computeFastSet("80.4.4.200", 3, hash, 9), testing::UnorderedElementsAre(0, 1, 2));
  EXPECT_THAT(computeFastSet("80.4.4.200", 0, hash, 9), ElementsAre());
}

TEST(PeerIdentity, IsTwentyBytesAndFixedByItsFirstUse)
{
  // A longer prefix is cut to 20 bytes; a shorter one is filled up at random, so two ids differ.
  EXPECT_EQ(generatePeerId("0123456789012345678901234"), "01234567890123456789");
  EXPECT_NE(generatePeerId("KV-"), generatePeerId("KV-"));

  // Forgets what earlier tests in this process may have fixed. The first get then sets the value,
  // and later prefixes have no effect.
  setStaticPeerId("");
  setStaticPeerAgent("");
  const std::string id = getStaticPeerId();
  EXPECT_THAT(id, testing::AllOf(testing::StartsWith("korvo-"), testing::SizeIs(20)));
  EXPECT_EQ(generateStaticPeerId("other"), id);
  EXPECT_EQ(getStaticPeerAgent(), "korvo/1.37.0");
  EXPECT_EQ(generateStaticPeerAgent("other"), "korvo/1.37.0");
}

} // namespace
} // namespace korvo::bittorrent
