/*
 * Tests the address cache, the blocking resolver and the asynchronous one without a name server,
 * by using numeric addresses or switching both address families off. The asynchronous resolver is
 * tied by startAsync() to an event poll and a command, and it is the poll that wakes the command.
 */
#include <gmock/gmock.h>

#include "core/Exception.h"
#include "net/WaitingCommand.h"
#include "net/dns/AsyncNameResolverMan.h"
#include "net/dns/DNSCache.h"
#include "net/dns/NameResolver.h"
#include "net/poll/EpollEventPoll.h"

// Lookups that need a name server are among the end-to-end tests.

namespace korvo {
namespace {

using testing::ElementsAre;
using Status = AsyncNameResolverMan::Status;

TEST(DNSCache, OffersTheFirstAddressThatHasNotFailed)
{
  DNSCache cache;
  for (const char* address : {"::1", "10.0.0.1", "::1", "10.0.0.2"}) {
    cache.put("host", address, 80);
  }
  cache.put("host", "::1", 443);
  EXPECT_THAT(cache.findAll("host", 80), ElementsAre("::1", "10.0.0.1", "10.0.0.2"));

  cache.markBad("host", "::1", 80);
  // Adding a known address again neither duplicates it nor clears its failure. The failure counts
  // for this port alone.
  cache.put("host", "::1", 80);
  EXPECT_EQ(cache.find("host", 80), "10.0.0.1");
  EXPECT_THAT(cache.findAll("host", 80), ElementsAre("10.0.0.1", "10.0.0.2"));
  EXPECT_EQ(cache.find("host", 443), "::1");

  cache.remove("host", 80);
  // Marking an address of a removed entry must leave no trace, or the address added next would
  // start out as failed.
  cache.markBad("host", "::1", 80);
  EXPECT_EQ(cache.find("host", 80), "");
  cache.put("host", "::1", 80);
  EXPECT_EQ(cache.find("host", 80), "::1");
}

TEST(NameResolver, KeepsToItsFamily)
{
  // The address comes back in its canonical form, not as it was written.
  EXPECT_THAT(NameResolver(SOCK_STREAM).resolve("0::1"), ElementsAre("::1"));
  try {
    static_cast<void>(NameResolver(SOCK_STREAM, AF_INET).resolve("::1"));
    FAIL();
  } catch (const DlAbortEx& e) {
    EXPECT_EQ(e.getErrorCode(), error_code::NAME_RESOLVE_ERROR);
  }
}

TEST(AsyncNameResolverMan, WakesItsCommandUntilItIsGone)
{
  EpollEventPoll poll;
  test::WaitingCommand command;
  {
    AsyncNameResolverMan man;
    man.setIPv6(false);
    man.setServers("127.0.0.1");
    man.startAsync("127.0.0.7", poll, command);
    poll.poll({});
    EXPECT_TRUE(command.takeWakeUp());
    EXPECT_EQ(man.getStatus(), Status::DONE);
    EXPECT_THAT(man.getResolvedAddress(), ElementsAre("127.0.0.7"));
  }
  // The resolver has been destroyed by now, so the poll must no longer wake the command on its
  // behalf.
  poll.poll({});
  EXPECT_FALSE(command.takeWakeUp());
}

TEST(AsyncNameResolverMan, WithoutAFamilyIsDoneWithNoAddress)
{
  EpollEventPoll poll;
  test::WaitingCommand command;
  AsyncNameResolverMan man;
  man.setIPv4(false);
  man.setIPv6(false);
  man.startAsync("host.test", poll, command);
  // Nothing was started, yet the status is DONE, so that a caller waiting for the end does not
  // wait for ever.
  EXPECT_FALSE(man.started());
  EXPECT_EQ(man.getStatus(), Status::DONE);
  EXPECT_THAT(man.getResolvedAddress(), testing::IsEmpty());
}

} // namespace
} // namespace korvo
