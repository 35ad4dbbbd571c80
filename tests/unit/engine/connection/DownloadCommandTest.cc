#include "engine/connection/DownloadCommand.h"

#include <sys/socket.h>

#include "core/Exception.h"
#include "core/crypto/MessageDigest.h"
#include "net/socket/SocketCore.h"
#include "net/socket/SocketRecvBuffer.h"
#include "storage/segment/SegmentMan.h"
#include "storage/segment/StreamFilter.h"
#include "storage/uri/Request.h"
#include "support/EngineTest.h"

namespace korvo {
namespace {

using namespace std::chrono_literals;

class BodyCommand final : public DownloadCommand {
public:
  using DownloadCommand::DownloadCommand;

  void failWhenRecovering() { failWhenRecovering_ = true; }

private:
  [[nodiscard]] int64_t getRequestEndOffset() const override { return getFileEntry()->getLength(); }

  void onAbort() override
  {
    if (failWhenRecovering_) {
      throw DownloadFailureException("flush failed", error_code::NOT_ENOUGH_DISK_SPACE);
    }
    DownloadCommand::onAbort();
  }

  bool failWhenRecovering_ = false;
};

/// A decoder that never gives any output.
class BarrenFilter final : public StreamFilter {
public:
  explicit BarrenFilter(bool finishes) : finishes_(finishes) {}

  void init() override {}
  void release() override {}
  size_t transform(BinaryStream*, Segment*, ByteView data) override
  {
    processed_ = finishes_ ? data.size() : 0;
    return 0;
  }
  [[nodiscard]] size_t getBytesProcessed() const override { return processed_; }
  [[nodiscard]] bool finished() const override { return finishes_; }
  [[nodiscard]] std::string_view getName() const override { return "BarrenFilter"; }

private:
  bool finishes_;
  size_t processed_ = 0;
};

/// A download of two pieces of four bytes, whose only URI gets one try.
class Body : public test::EngineTest {
protected:
  Body() { option->put(PREF_MAX_TRIES, "1"); }

  /// The server sends `bytes` and leaves the connection open.
  BodyCommand& start(std::string_view bytes)
  {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    server = std::make_unique<SocketCore>(UniqueFd(fds[0]), SOCK_STREAM);
    server->writeData(asBytes(bytes));
    const auto socket = std::make_shared<SocketCore>(UniqueFd(fds[1]), SOCK_STREAM);
    auto request = std::make_shared<Request>();
    request->setUri("http://host/file");
    const cuid_t cuid = engine.newCUID();
    group.getSegmentMan()->getSegmentWithIndex(cuid, 0);
    auto command = std::make_unique<BodyCommand>(
        cuid, request, group.getDownloadContext()->getFirstFileEntry(), group, engine, socket,
        std::make_shared<SocketRecvBuffer>(socket));
    BodyCommand& started = *command;
    engine.addCommand(std::move(command));
    return started;
  }

  [[nodiscard]] const std::vector<URIResult>& failures() const
  {
    return group.getDownloadContext()->getFirstFileEntry()->getURIResults();
  }

  RequestGroup& group = addDownload(4, 8);
  std::unique_ptr<SocketCore> server;
};

TEST_F(Body, RunsFromOneSegmentIntoTheNextAndNoFurther)
{
  start("abcdefgh and what follows");
  fullTurn();
  EXPECT_TRUE(group.downloadFinished());
  EXPECT_EQ(test::readFile(dir / "file"), "abcdefgh");
}

TEST_F(Body, KeepsOnlyThePiecesThatMatchTheirHashes)
{
  group.getDownloadContext()->setPieceHashType("sha-1");
  group.getDownloadContext()->setPieceHashes(
      {message_digest::sha1("abcd"), message_digest::sha1("efgh")});
  start("abcdXXXX");
  fullTurn();
  EXPECT_EQ(group.getCompletedLength(), 4);
  EXPECT_EQ(failures().size(), 1U);
}

TEST_F(Body, PieceHashesThatWereNotCheckedLeaveTheChecksumToDo)
{
  DownloadContext& context = *group.getDownloadContext();
  context.setPieceHashType("sha-1");
  context.setPieceHashes({message_digest::sha1("abcd")});
  context.setDigest("sha-1", message_digest::sha1("abcdefgh"));
  start("abcdXXXX");
  fullTurn();
  EXPECT_EQ(engine.getCheckIntegrityMan().countEntryInQueue(), 1U);
}

TEST_F(Body, ADecoderThatTakesNothingIsAnEarlyEnd)
{
  start("abcd").installStreamFilter(std::make_unique<BarrenFilter>(false));
  fullTurn();
  EXPECT_EQ(failures().size(), 1U);
}

TEST_F(Body, ADecodedBodyThatEndsShortCostsATry)
{
  start("abcd").installStreamFilter(std::make_unique<BarrenFilter>(true));
  fullTurn();
  EXPECT_EQ(failures().size(), 1U);
}

TEST_F(Body, LowSpeedCountsOnlyAfterTheGraceTimeAndBeforeTheEnd)
{
  BodyCommand& command = start("abcd");
  command.setLowestDownloadSpeedLimit(1'000'000);
  command.setStartupIdleTime(1000s);
  fullTurn();
  command.setStartupIdleTime(0s);
  server->writeData(asBytes("efgh"));
  fullTurn();
  EXPECT_TRUE(group.downloadFinished());
  EXPECT_TRUE(failures().empty());
}

TEST_F(Body, AFailureDuringRecoveryEndsTheDownloadAndNotTheLoop)
{
  start("ab").failWhenRecovering();
  server.reset();
  fullTurn();
  fullTurn();
  EXPECT_TRUE(group.isHaltRequested());
  EXPECT_EQ(group.downloadResult().first, error_code::NOT_ENOUGH_DISK_SPACE);
}

} // namespace
} // namespace korvo
