/*
 * Tests the socket wrapper on real sockets of this host: streams, datagrams and multicast, the
 * errors it reports, and its settings for interfaces, address family, buffer size and DSCP. The
 * settings are static and outlast the socket, so the fixtures whose tests change them reset them
 * in TearDown(), which runs after a failed test too. Many tests use a connected Loopback pair, and
 * thrownBy() gives the message of the exception that a call throws.
 */
#include <fcntl.h>
#include <gmock/gmock.h>

#include <array>

#include "net/socket/addrinfo.h"
#include "support/Loopback.h"
#include "support/thrown.h"

namespace korvo {
namespace {

using test::Loopback;
using test::PATIENCE;
using test::thrownBy;
using testing::StartsWith;

int intOption(const SocketCore& socket, int level, int name)
{
  // Stays -1 if the option cannot be read, which none of the expected values equals.
  int value = -1;
  socklen_t length = sizeof(value);
  getsockopt(socket.getSockfd(), level, name, &value, &length);
  return value;
}

class SocketOfEachFamily : public testing::TestWithParam<std::string> {
protected:
  void TearDown() override { SocketCore::resetSettings(); }
};
INSTANTIATE_TEST_SUITE_P(, SocketOfEachFamily, testing::Values("127.0.0.1", "::1"));

TEST_P(SocketOfEachFamily, TellsWaitingFromTheEndOfTheStream)
{
  const Loopback link(GetParam());
  EXPECT_EQ(link.server->getPeerInfo(), link.client->getAddrInfo());
  EXPECT_EQ(link.client->getPeerInfo().addr, GetParam());

  std::array<uint8_t, 8> buffer{};
  // readData() returns 0 both when nothing has arrived yet and at the end of the stream;
  // wantRead() tells the two apart.
  EXPECT_EQ(link.server->readData(buffer), 0U);
  EXPECT_TRUE(link.server->wantRead());

  link.client->writeData(asBytes("ping"));
  link.client->closeConnection();
  EXPECT_EQ(test::receive(*link.server, 4), "ping");
  ASSERT_TRUE(link.server->isReadable(PATIENCE));
  EXPECT_EQ(link.server->readData(buffer), 0U);
  EXPECT_FALSE(link.server->wantRead());
}

TEST_P(SocketOfEachFamily, ARefusedConnectShowsAsThePendingError)
{
  SocketCore notListening;
  notListening.bind(GetParam(), 0, AF_UNSPEC);
  SocketCore socket;
  // The connection is only begun here, so the refusal does not throw. It is found as the pending
  // error once the socket turns writable.
  socket.establishConnection(GetParam(), notListening.getAddrInfo().port);
  ASSERT_TRUE(socket.isWritable(PATIENCE));
  EXPECT_EQ(socket.getSocketError(), "Connection refused");
}

TEST_P(SocketOfEachFamily, DatagramsNameTheirSenderAndAPortHasOneOwner)
{
  SocketCore sender(SOCK_DGRAM);
  SocketCore receiver(SOCK_DGRAM);
  sender.bind(GetParam(), 0, AF_UNSPEC);
  receiver.bind(GetParam(), 0, AF_UNSPEC);
  receiver.setNonBlockingMode();
  const uint16_t port = receiver.getAddrInfo().port;
  // A second unicast socket must not get the port, or the two would compete for the same
  // datagrams.
  EXPECT_EQ(thrownBy([&] { SocketCore(SOCK_DGRAM).bind(GetParam(), port, AF_UNSPEC); }),
            "Failed to bind a socket, cause: Address already in use");

  std::array<uint8_t, 8> buffer{};
  Endpoint from;
  EXPECT_EQ(receiver.readDataFrom(buffer, from), 0U);
  EXPECT_TRUE(receiver.wantRead());
  EXPECT_EQ(sender.writeData(asBytes("ping"), GetParam(), port), 4U);
  ASSERT_TRUE(receiver.isReadable(PATIENCE));
  EXPECT_EQ(receiver.readDataFrom(buffer, from), 4U);
  EXPECT_EQ(from, sender.getAddrInfo());
}

TEST_P(SocketOfEachFamily, BothEndsGetTheConfiguredOptionsAndAreNotInherited)
{
  // Set before the connection is made, so that both the connecting and the accepted socket get the
  // buffer size.
  SocketCore::setSocketRecvBufferSize(20000);
  SocketCore::setIpDscp(10);
  const Loopback link(GetParam());
  for (const auto& socket : {link.client, link.server}) {
    EXPECT_EQ(fcntl(socket->getSockfd(), F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(intOption(*socket, SOL_SOCKET, SO_RCVBUF), 40000); // the kernel doubles it
    socket->applyIpDscp();
    // The DSCP takes the upper six bits of the traffic byte, so 10 reads back as 10 * 4 = 40. Each
    // family has its own option for it.
    EXPECT_EQ(socket->getAddressFamily() == AF_INET ? intOption(*socket, IPPROTO_IP, IP_TOS)
                                                    : intOption(*socket, IPPROTO_IPV6, IPV6_TCLASS),
              40);
  }
}

TEST(SocketCore, WritingAfterAResetThrowsInsteadOfRaisingSigpipe)
{
  const Loopback link;
  // After the reset a write ends in "Broken pipe", for which the system by default also raises
  // SIGPIPE. That signal would kill the test process, so getting to the end already proves that it
  // is suppressed.
  test::resetConnection(*link.server);
  char byte = 'x';
  const iovec buffers[] = {{&byte, 1}};
  // The first write may still be accepted, or report the reset itself.
  while (thrownBy<DlRetryEx>([&] { return link.client->writeData(asBytes("x")); }) !=
         "Failed to send data, cause: Broken pipe") {
  }
  // The vectored write is a separate call and has to suppress the signal as well.
  EXPECT_THROW(link.client->writeVector(buffers), DlRetryEx);
}

TEST(SocketCore, MulticastReceiversShareTheirPort)
{
  SocketCore first(SOCK_DGRAM);
  SocketCore second(SOCK_DGRAM);
  first.bind("239.1.2.3", 0, AF_INET);
  // Unlike the unicast sockets above, two receivers of one multicast group may bind the same port.
  EXPECT_NO_THROW(second.bind("239.1.2.3", first.getAddrInfo().port, AF_INET));
  EXPECT_EQ(thrownBy([&] { first.joinMulticastGroup("::1", ""); }),
            "::1 is not valid IPv4 numeric address");
}

class ConfiguredSocket : public testing::Test {
protected:
  void TearDown() override { SocketCore::resetSettings(); }
};

TEST_F(ConfiguredSocket, ConnectionsTakeTheInterfacesInTurns)
{
  SocketCore::bindAllAddress("127.0.0.2, 127.0.0.3");
  // The peer address that the server sees is the interface the client was bound to. With two
  // interfaces the third connection uses the first again.
  for (const char* expected : {"127.0.0.2", "127.0.0.3", "127.0.0.2"}) {
    EXPECT_EQ(Loopback().server->getPeerInfo().addr, expected);
  }
  // Both interfaces are IPv4, so an IPv6 host cannot be reached from them. The failure does not
  // shift the turns: the second interface is still next.
  EXPECT_THAT(thrownBy([] { Loopback link("::1"); }),
              StartsWith("Failed to connect to the host ::1, cause: "));
  EXPECT_EQ(Loopback().server->getPeerInfo().addr, "127.0.0.3");
}

TEST_F(ConfiguredSocket, OnlyAPassiveBindWithoutAnAddressUsesTheInterface)
{
  setDefaultAIFlags(0);
  SocketCore::bindAllAddress("::1,127.0.0.2");
  SocketCore socket;
  // The list has an address of each family, and the bind picks the one that fits the requested
  // family.
  socket.bind("", 0, AF_INET);
  EXPECT_EQ(socket.getAddrInfo().addr, "127.0.0.2");
  // With flags of 0 the bind is not passive, so an empty host means the loopback address and the
  // configured interface is not used.
  socket.bind("", 0, AF_INET, 0);
  EXPECT_EQ(socket.getAddrInfo().addr, "127.0.0.1");
  // Binds to the wildcard address in spite of the configured interface. Being limited to IPv6, the
  // socket leaves the same port free for an IPv4 one.
  socket.bindWithFamily(0, AF_INET6);
  EXPECT_EQ(socket.getAddrInfo().addr, "::");
  EXPECT_EQ(intOption(socket, IPPROTO_IPV6, IPV6_V6ONLY), 1);
}

TEST_F(ConfiguredSocket, AnInterfaceMustBeThisHosts)
{
  EXPECT_EQ(SocketCore::getInterfaceAddress("lo", AF_INET).at(0).toEndpoint().addr, "127.0.0.1");
  // The address comes from a range reserved for documentation, so no host should have it.
  EXPECT_EQ(thrownBy([] { SocketCore::bindAddress("203.0.113.77"); }),
            "Failed to find given interface 203.0.113.77, cause: not available");
  // A list of nothing but separators is an error and does not pass for "no interface configured".
  EXPECT_THAT(thrownBy([] { SocketCore::bindAllAddress(" , "); }),
              StartsWith("List of interfaces is empty"));
}

TEST_F(ConfiguredSocket, AResetLeavesNothingOfTheLastSession)
{
  SocketCore::setProtocolFamily(AF_INET);
  SocketCore::bindAddress("127.0.0.2");
  // Only IPv4 is allowed at this point, so the IPv6 address already fails to resolve.
  EXPECT_THAT(thrownBy([] { SocketCore().establishConnection("::1", 1); }),
              StartsWith("Failed to resolve the hostname ::1"));

  SocketCore::resetSettings();
  // An IPv6 connection shows that the family limit is gone, and the IPv4 one comes from the usual
  // loopback address again, not from the interface set above.
  EXPECT_EQ(Loopback("::1").server->getPeerInfo().addr, "::1");
  EXPECT_EQ(Loopback().server->getPeerInfo().addr, "127.0.0.1");
}

} // namespace
} // namespace korvo
