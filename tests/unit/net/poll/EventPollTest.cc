/*
 * Holds the epoll, poll and select back ends to the same behaviour, over IPv4 and IPv6 loopback
 * connections. A test registers commands for a socket with addEvents(), calls poll() and asks
 * takeWakeUp() whether a command was made active. Since takeWakeUp() also clears the event flags,
 * a test has to read those first. The last two tests each concern one back end alone.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <array>
#include <tuple>

#include "net/WaitingCommand.h"
#include "net/poll/EpollEventPoll.h"
#include "net/poll/PollEventPoll.h"
#include "net/poll/SelectEventPoll.h"
#include "support/LogCapture.h"
#include "support/Loopback.h"

namespace korvo {
namespace {

using namespace std::chrono_literals;
using test::PATIENCE;
using test::WaitingCommand;

constexpr auto READ = EventPoll::EVENT_READ;
constexpr auto WRITE = EventPoll::EVENT_WRITE;

class EachEventPoll : public testing::TestWithParam<std::tuple<std::string, std::string>> {
protected:
  static const std::string& method() { return std::get<0>(GetParam()); }
  static const std::string& address() { return std::get<1>(GetParam()); }

  static std::unique_ptr<EventPoll> makePoll()
  {
    if (method() == "epoll") {
      return std::make_unique<EpollEventPoll>();
    }
    if (method() == "poll") {
      return std::make_unique<PollEventPoll>();
    }
    return std::make_unique<SelectEventPoll>();
  }

  static void makeReadable(const test::Loopback& link)
  {
    link.client->writeData(asBytes("x"));
    // Waits until the byte has arrived, so that a later poll without any waiting time is sure to
    // find it.
    ASSERT_TRUE(link.server->isReadable(PATIENCE));
  }

  std::unique_ptr<EventPoll> poll_ = makePoll();
  test::Loopback link_{address()};
  // Initialised from link_, so it has to be declared after it.
  int socket_ = link_.server->getSockfd();
  WaitingCommand first_;
  WaitingCommand second_;
};
INSTANTIATE_TEST_SUITE_P(, EachEventPoll,
                         testing::Combine(testing::Values("epoll", "poll", "select"),
                                          testing::Values("127.0.0.1", "::1")));

TEST_P(EachEventPoll, WaitsOutItsTimeWhenNothingHappens)
{
  poll_->addEvents(socket_, first_, READ);
  const auto start = std::chrono::steady_clock::now();
  poll_->poll(20ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_FALSE(first_.takeWakeUp());
}

TEST_P(EachEventPoll, WakesOnlyThoseWhoAskedButTellsAll)
{
  poll_->addEvents(socket_, first_, READ);
  poll_->addEvents(socket_, second_, WRITE);
  poll_->poll(PATIENCE);
  // A fresh connection can be written to at once, which ends the wait. The first command asked
  // only for reading: it is told of the event through its flags but is not made active.
  EXPECT_TRUE(first_.writeEventEnabled());
  EXPECT_FALSE(first_.readEventEnabled());
  EXPECT_FALSE(first_.takeWakeUp());
  EXPECT_TRUE(second_.takeWakeUp());

  // The socket stays writable, so this interest would go on waking the second command.
  EXPECT_TRUE(poll_->deleteEvents(socket_, second_, WRITE));
  makeReadable(link_);
  poll_->poll(PATIENCE);
  EXPECT_TRUE(first_.readEventEnabled());
  EXPECT_FALSE(first_.writeEventEnabled());
  EXPECT_TRUE(first_.takeWakeUp());
  EXPECT_FALSE(second_.takeWakeUp());
}

TEST_P(EachEventPoll, DirectionsAreWithdrawnOneByOne)
{
  // Data stays unread during the whole test, so a READ interest that was not really withdrawn
  // would set the read flag.
  makeReadable(link_);
  poll_->addEvents(socket_, first_, READ);
  poll_->addEvents(socket_, first_, WRITE);
  poll_->deleteEvents(socket_, first_, READ);
  poll_->poll(PATIENCE);
  EXPECT_FALSE(first_.readEventEnabled());
  EXPECT_TRUE(first_.takeWakeUp());

  EXPECT_TRUE(poll_->deleteEvents(socket_, first_, WRITE));
  poll_->poll(0ms);
  EXPECT_FALSE(first_.takeWakeUp());
  // Nothing is registered any more, so a second removal reports failure.
  EXPECT_FALSE(poll_->deleteEvents(socket_, first_, WRITE));
}

TEST_P(EachEventPoll, RemovingSocketsLeavesTheOthersWatched)
{
  std::vector<test::Loopback> links;
  std::array<WaitingCommand, 5> commands;
  for (WaitingCommand& command : commands) {
    makeReadable(links.emplace_back(address()));
    poll_->addEvents(links.back().server->getSockfd(), command, READ);
  }
  std::string awake = "11111";
  // Removes from the middle, the end and the start, which would expose a back end that mixes up
  // its remaining entries. No data is read, so each socket still registered has to wake its
  // command in every round: "10111" after the first removal, "10110" after the second.
  for (const size_t removed : {1, 4, 0, 3, 2}) {
    poll_->deleteEvents(links[removed].server->getSockfd(), commands[removed], READ);
    awake[removed] = '0';
    poll_->poll(0ms);
    std::string woken;
    for (WaitingCommand& command : commands) {
      woken += command.takeWakeUp() ? '1' : '0';
    }
    EXPECT_EQ(woken, awake);
  }
}

TEST_P(EachEventPoll, AFailedConnectWakesItsCommand)
{
  SocketCore notListening;
  // Bound but not listening, so the port is taken and a connection to it is refused.
  notListening.bind(address(), 0, AF_UNSPEC);
  SocketCore socket;
  socket.establishConnection(address(), notListening.getAddrInfo().port);
  poll_->addEvents(socket.getSockfd(), first_, READ);
  poll_->poll(PATIENCE);
  // epoll and poll report an error and a hang-up for the failed connection. select has no such
  // events, but the socket becomes readable, and that is enough to wake the command.
  EXPECT_EQ(first_.errorEventEnabled() && first_.hupEventEnabled(), method() != "select");
  EXPECT_TRUE(first_.takeWakeUp());
}

TEST_P(EachEventPoll, WatchesADescriptorNumberThatWasReusedWhileRegistered)
{
  poll_->addEvents(socket_, first_, READ);
  const test::Loopback other(address());
  // dup2() closes the registered socket and puts another one under the same number. epoll drops a
  // closed socket by itself, so the poll's own record of the number no longer matches the kernel,
  // and addEvents() has to cope with that.
  ASSERT_EQ(dup2(other.server->getSockfd(), socket_), socket_);
  EXPECT_TRUE(poll_->addEvents(socket_, second_, WRITE));
  poll_->poll(PATIENCE);
  EXPECT_TRUE(second_.takeWakeUp());
}

TEST(EpollEventPoll, ItsDescriptorIsNotInherited)
{
  // The temporary closes its descriptor at the end of the statement, so the poll created next gets
  // this same number, the lowest free one.
  const int lowestFree = UniqueFd(open("/dev/null", O_RDONLY)).get();
  const EpollEventPoll poll;
  EXPECT_EQ(fcntl(lowestFree, F_GETFD), FD_CLOEXEC);
}

TEST(SelectEventPoll, WarnsOfADescriptorThatItsSetsCannotHold)
{
  const test::LogCapture log;
  SelectEventPoll poll;
  WaitingCommand command;
  // Registration succeeds although an fd_set only has room for numbers below FD_SETSIZE. Setting a
  // bit beyond that would write outside the set, so poll() has to pass the descriptor over, and
  // the log tells of it.
  EXPECT_TRUE(poll.addEvents(FD_SETSIZE, command, WRITE));
  poll.poll(0ms);
  EXPECT_FALSE(command.takeWakeUp());
  EXPECT_TRUE(poll.deleteEvents(FD_SETSIZE, command, WRITE));
  EXPECT_THAT(log.text(), testing::HasSubstr("Detected file descriptor >= FD_SETSIZE"));
}

} // namespace
} // namespace korvo
