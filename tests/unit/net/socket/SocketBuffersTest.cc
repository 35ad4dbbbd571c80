/*
 * Tests the two buffers between messages and a socket: SocketBuffer queues strings and writes them
 * in batches as far as the socket accepts them, and SocketRecvBuffer collects received bytes until
 * drain() consumes them. Loopback connections carry the data, except where a test has to tell
 * single writes apart.
 */
#include <gmock/gmock.h>

#include <array>

#include "net/socket/SocketBuffer.h"
#include "net/socket/SocketRecvBuffer.h"
#include "support/Loopback.h"

namespace korvo {
namespace {

struct Progress {
  size_t sent = 0;
  int completions = 0;
};

class RecordProgress final : public ProgressUpdate {
public:
  explicit RecordProgress(Progress& progress) : progress_(progress) {}
  void update(size_t length, bool complete) override
  {
    // Once a message is complete, no further update may come for it.
    EXPECT_EQ(progress_.completions, 0);
    progress_.sent += length;
    progress_.completions += complete ? 1 : 0;
  }

private:
  Progress& progress_;
};

TEST(SocketBuffer, DeliversEveryMessageInOrderThroughAFullSocket)
{
  const test::Loopback link;
  const int small = 8_KiB;
  // Eight of the 400 messages are over 100,000 bytes long, such as number 7 with 100,007. With so
  // small a send buffer the socket fills up, and send() has to stop in the middle of messages.
  setsockopt(link.client->getSockfd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  SocketBuffer buffer(link.client);
  std::vector<Progress> progress(400);
  const auto lengthOf = [](size_t i) { return i % 50 == 7 ? 100'000 + i : i + 1; };
  std::string expected;
  for (size_t i = 0; i < progress.size(); ++i) {
    const std::string message(lengthOf(i), static_cast<char>(i));
    expected += message;
    buffer.pushStr(message, std::make_unique<RecordProgress>(progress[i]));
    // An empty string adds no entry, as the count after the loop shows.
    buffer.pushStr("");
  }
  EXPECT_EQ(buffer.getBufferEntrySize(), progress.size());

  std::string received;
  int stops = 0;
  for (; !buffer.sendBufferIsEmpty(); ++stops) {
    ASSERT_TRUE(link.client->isWritable(test::PATIENCE));
    const size_t sent = buffer.send();
    // send() ends for one of two reasons: everything is written, or the socket is full and wants
    // to be writable again. Receiving the bytes then makes room for the next round.
    EXPECT_NE(buffer.sendBufferIsEmpty(), link.client->wantWrite());
    received += test::receive(*link.server, sent);
  }
  EXPECT_GT(stops, 1);
  // Compared as a bool, so that a failure does not print both long strings.
  EXPECT_TRUE(received == expected);
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].sent, lengthOf(i));
    EXPECT_EQ(progress[i].completions, 1);
  }
}

TEST(SocketBuffer, BatchesSmallMessagesWithinItsLimits)
{
  const struct {
    std::vector<size_t> messages;
    std::vector<size_t> writes;
  } cases[] = {
      {{30000, 100, 100}, {30000, 200}},
      {{10000, 10000, 10000}, {20000, 10000}},
      {std::vector<size_t>(200, 10), {1280, 720}},
  };
  for (const auto& c : cases) {
    // This kind of socket keeps the writes apart.
    std::array<int, 2> ends{};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, ends.data()), 0);
    SocketBuffer buffer(std::make_shared<SocketCore>(UniqueFd(ends[0]), SOCK_STREAM));
    SocketCore reader(UniqueFd(ends[1]), SOCK_STREAM);
    for (const size_t length : c.messages) {
      buffer.pushStr(std::string(length, 'x'));
    }
    buffer.send();

    // Larger than any write in the cases, because a packet socket discards what does not fit into
    // the reader's buffer. The sockets do not block, so a read of 0 ends the loop.
    std::vector<uint8_t> room(64_KiB);
    std::vector<size_t> writes;
    while (const size_t length = reader.readData(room)) {
      writes.push_back(length);
    }
    EXPECT_EQ(writes, c.writes);
  }
}

TEST(SocketRecvBuffer, GetsItsRoomBackOnlyWhenAllIsConsumed)
{
  const test::Loopback link;
  SocketRecvBuffer buffer(link.server);
  // One byte more than the buffer holds, so "c" has to wait in the socket.
  const std::string data = std::string(SocketRecvBuffer::CAPACITY - 1, 'a') + "bc";
  ASSERT_EQ(link.client->writeData(asBytes(data)), data.size());
  while (buffer.getBufferLength() < SocketRecvBuffer::CAPACITY) {
    ASSERT_TRUE(link.server->isReadable(test::PATIENCE));
    buffer.recv();
  }

  buffer.drain(SocketRecvBuffer::CAPACITY - 1);
  // All but "b" is consumed, yet no room is free: the space comes back only when that last byte is
  // drained too.
  EXPECT_EQ(buffer.recv(), 0U);
  EXPECT_EQ(asChars(buffer.getBuffer()), "b");
  buffer.drain(1);
  ASSERT_TRUE(link.server->isReadable(test::PATIENCE));
  EXPECT_EQ(buffer.recv(), 1U);
  EXPECT_EQ(asChars(buffer.getBuffer()), "c");
}

} // namespace
} // namespace korvo
