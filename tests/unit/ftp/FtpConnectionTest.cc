/*
 * Checks how FTP replies are split and parsed, and how a connection sends commands and receives
 * replies. The parsing functions work on plain text and need no socket. The connection tests use a
 * loopback pair: the test writes or reads at the server's end while the connection works at the
 * client's end. Received bytes stay in the connection's buffer until a whole reply can be taken
 * from it.
 */
#include "ftp/FtpConnection.h"

#include <gtest/gtest.h>

#include "core/Exception.h"
#include "ftp/ftp_reply.h"
#include "options/Option.h"
#include "support/Loopback.h"
#include "support/thrown.h"

namespace korvo {
namespace {

TEST(FtpReply, EndsAtTheLineThatRepeatsItsStatus)
{
  // A reply that opens with "220-" ends at a line that starts with "220 ", and other codes or an
  // indented line do not count. The length includes the line end: 7 bytes plus 6 give 13 in the
  // last row. Without that line end the reply is still incomplete.
  const std::pair<std::string_view, std::optional<size_t>> cases[] = {
      {"220 Ready\r\n230 Next\r\n", 11},
      {"220 Ready\r", {}},
      {"220-a\r\n220-b\r\n230 c\r\n 220 d\r\n", {}},
      {"220-a\r\n220 b", {}},
      {"220-a\r\n220 \r\nnext", 13},
  };
  for (const auto& [buffer, length] : cases) {
    EXPECT_EQ(ftp::findEndOfResponse(buffer), length) << buffer;
  }
  for (const auto* text : {"220\r\n", "22 Ready", "2200 Ready", "-22 Ready"}) {
    EXPECT_EQ(ftp::getStatus(text), 0) << text;
  }
}

TEST(FtpReply, GivesSizesTimesAndDirectories)
{
  // The size does not fit into 32 bits.
  EXPECT_EQ(ftp::parseSizeReply("213 5000000000\r\n"), 5000000000);
  for (const auto* reply : {"213 -5\r\n", "213 abc\r\n", "213 \r\n"}) {
    EXPECT_THROW((void)ftp::parseSizeReply(reply), DlAbortEx) << reply;
  }
  // The time is read as UTC and its fraction is dropped. One digit less in the next reply makes
  // the time bad instead of throwing.
  EXPECT_EQ(ftp::parseMdtmReply("213 20240102030405.678\r\n"), Time(1704164645));
  EXPECT_TRUE(ftp::parseMdtmReply("213 2024010203040\r\n").bad());
  EXPECT_EQ(ftp::parsePwdReply("257 \"/home/a b\" is \"it\"\r\n"), "/home/a b");
  EXPECT_THROW((void)ftp::parsePwdReply("257 \"/home\r\n"), DlAbortEx);
}

TEST(FtpReply, GivesDataPorts)
{
  // The last two numbers are the high and low byte of the port: 195 * 256 + 80 = 50000.
  EXPECT_EQ(ftp::parsePasvReply("227 Passive (192,168,0,1,195,80).\r\n"), 50000);
  EXPECT_EQ(ftp::parsePasvReply("227 (192, 168, 0, 1, 195, 80)\r\n"), 50000);
  for (const auto* reply : {"227 192,168,0,1,195,80\r\n", "227 (192,168,0,1,195)\r\n"}) {
    EXPECT_THROW((void)ftp::parsePasvReply(reply), DlRetryEx) << reply;
  }
  EXPECT_EQ(ftp::parseEpsvReply("229 Extended (|||6446|)\r\n"), 6446);
  // Port out of range, a missing last bar, reversed parentheses and a missing opening one. Unlike
  // the passive reply, these give 0 and do not throw.
  for (const auto* reply : {"229 (|||65536|)", "229 (|||6446)", "229 )|||6446|(", "229 |||1|)"}) {
    EXPECT_EQ(ftp::parseEpsvReply(reply), 0) << reply;
  }
}

class FtpConnectionTest : public testing::Test {
protected:
  FtpReply nextReply()
  {
    // The buffer is tried before waiting, because a reply that has already been read does not make
    // the socket readable again. If nothing arrives in time, an empty reply is returned.
    auto reply = connection_.receiveResponse();
    while (!reply && link_.client->isReadable(test::PATIENCE)) {
      reply = connection_.receiveResponse();
    }
    return reply.value_or(FtpReply{});
  }

  // Must be declared before the connection, which is built from its client end.
  test::Loopback link_;
  FtpConnection connection_{1, link_.client, FtpLogin({"user", "pass\nDELE f"}, Option())};
};

TEST_F(FtpConnectionTest, SendsOneLineForEachCommand)
{
  // The password holds a line break and the path decodes to one, so either would add a second
  // command. Both are refused before anything is sent, as the text received below starts with CWD.
  EXPECT_THROW(connection_.sendPass(), DlAbortEx);
  EXPECT_THROW(connection_.sendRetr("f%0DDELE%20f"), DlAbortEx);
  EXPECT_TRUE(connection_.sendCwd("pub%20files"));
  const auto listener = connection_.createServerSocket();
  const unsigned port = listener->getAddrInfo().port;
  EXPECT_TRUE(connection_.sendPort(*listener));
  const std::string expected = "CWD pub files\r\nPORT 127,0,0,1," + std::to_string(port >> 8U) +
                               ',' + std::to_string(port & 0xFFU) + "\r\n";
  EXPECT_EQ(test::receive(*link_.server, expected.size()), expected);
}

TEST_F(FtpConnectionTest, HandsOutWholeRepliesBeforeTheEndOfTheStream)
{
  // Everything arrives together with the end of the stream. The two whole replies come out first,
  // and only the cut one, which can no longer be completed, reports the end.
  link_.server->writeData(asBytes("150 Opening\r\n530 Bye\r\n421 Cut"));
  link_.server->closeConnection();
  EXPECT_EQ(nextReply().text, "150 Opening\r\n");
  EXPECT_TRUE(connection_.hasBufferedResponse());
  EXPECT_EQ(nextReply().status, 530);
  EXPECT_EQ(test::thrownBy<DlRetryEx>([&] { nextReply(); }), "Got EOF from the server.");
}

TEST_F(FtpConnectionTest, BoundsAReplyThatNeverEnds)
{
  // The initial buffer is exactly 64 KiB, 4 bytes of code plus the filling, and that is still
  // allowed. One more byte makes 65537.
  FtpConnection connection(1, link_.client, connection_.getLogin(),
                           "220-" + std::string(64_KiB - 4, 'x'));
  EXPECT_FALSE(connection.receiveResponse());
  link_.server->writeData(asBytes("x"));
  ASSERT_TRUE(link_.client->isReadable(test::PATIENCE));
  EXPECT_EQ(test::thrownBy<DlRetryEx>([&] { return connection.receiveResponse(); }),
            "Max FTP recv buffer reached. length=65537");
}

TEST_F(FtpConnectionTest, RefusesWhatIsNoReply)
{
  // No line end is needed to refuse this, since a reply cannot start with these letters.
  link_.server->writeData(asBytes("SSH-"));
  EXPECT_EQ(test::thrownBy([&] { nextReply(); }), "Invalid response.");
}

} // namespace
} // namespace korvo
