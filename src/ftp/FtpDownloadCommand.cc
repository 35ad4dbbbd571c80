/*
 * Carries an FTP transfer from the data stream to its end and decides what becomes of the control
 * connection. With a known length, the byte count settles completion, and a separate finish
 * command may then wait for the server's final reply. Without one, the download command itself
 * waits for that reply before it accepts the end of the stream. Both paths aim to put the
 * logged-in connection into the pool, which requires that the final reply has been consumed.
 */
#include "ftp/FtpDownloadCommand.h"

#include "core/Exception.h"
#include "core/log/log.h"
#include "engine/group/RequestGroup.h"
#include "ftp/ftp_reply.h"
#include "net/socket/SocketRecvBuffer.h"
#include "storage/model/FileEntry.h"
#include "storage/segment/Segment.h"

namespace korvo {

namespace {

constexpr int TRANSFER_COMPLETE = 226;
constexpr int FILE_ACTION_COMPLETE = 250;

} // namespace

FtpDownloadCommand::FtpDownloadCommand(const AbstractCommand& previous,
                                       std::shared_ptr<FtpConnection> connection,
                                       const std::shared_ptr<SocketCore>& dataSocket)
    : FtpCommand(previous, std::move(connection), dataSocket,
                 std::make_shared<SocketRecvBuffer>(dataSocket))
{}

bool FtpDownloadCommand::confirmEndOfStream()
{
  if (getFileEntry()->getLength() > 0) {
    return true;
  }
  const auto reply = getFtpConnection()->receiveResponse();
  if (!reply) {
    // The data connection has nothing more to announce, so the command now waits on the control
    // socket for the reply.
    setReadCheckSocket(getFtpConnection()->getSocket());
    return false;
  }
  if (reply->status != TRANSFER_COMPLETE && reply->status != FILE_ACTION_COMPLETE) {
    ftp::throwUnexpectedStatus(reply->status);
  }
  poolConnection();
  return true;
}

bool FtpDownloadCommand::prepareForNextSegment()
{
  const FileEntry& file = *getFileEntry();
  // A length of 0 may mean that it is unknown, so it gives no end to compare with.
  const bool atEndOfFile =
      file.getLength() > 0 && getSegments().front()->getPositionToWrite() == file.getLastOffset();
  if (!atEndOfFile || !reusesConnections()) {
    return DownloadCommand::prepareForNextSegment();
  }
  // The finish command takes over the control connection. If the group still has work, the base's
  // step is left out here, because the finish command calls prepareForRetry() after its wait.
  continueWith(std::make_unique<FtpFinishDownloadCommand>(*this, getFtpConnection()));
  if (getRequestGroup().downloadFinished()) {
    DownloadCommand::prepareForNextSegment();
  }
  return true;
}

int64_t FtpDownloadCommand::getRequestEndOffset() const
{
  return getFileEntry()->getLength();
}

FtpFinishDownloadCommand::FtpFinishDownloadCommand(const AbstractCommand& previous,
                                                   const std::shared_ptr<FtpConnection>& connection)
    : FtpCommand(previous, connection, connection->getSocket())
{}

// Ends at once on a halt, and queues itself again while the reply is due. After the wait, or after
// a recoverable exception, it ends if the group is finished and otherwise looks for further work
// through prepareForRetry().
bool FtpFinishDownloadCommand::execute()
{
  if (getRequestGroup().isHaltRequested()) {
    return true;
  }
  try {
    if (!executeInternal()) {
      addCommandSelf();
      return false;
    }
  } catch (const RecoverableException& e) {
    KV_LOG_INFO_EX(e,
                   "CUID#%ld - Exception was thrown, but download was finished, so we can ignore "
                   "the exception.",
                   getCuid());
  }
  return getRequestGroup().downloadFinished() || prepareForRetry(0);
}

bool FtpFinishDownloadCommand::executeInternal()
{
  FtpConnection& connection = *getFtpConnection();
  // The timeout matters only while the socket is quiet and no whole reply is buffered. A buffered
  // reply counts as activity, since no event would announce it.
  if (!readEventEnabled() && !hupEventEnabled() && !connection.hasBufferedResponse()) {
    if (lastActivity_.elapsed() < getTimeout()) {
      return false;
    }
    KV_LOG_INFO("CUID#%ld - Timeout before receiving transfer complete.", getCuid());
    return true;
  }
  // Each event restarts the timeout, even if it brings just part of the reply.
  lastActivity_ = global::wallclock();
  const auto reply = connection.receiveResponse();
  if (!reply) {
    return false;
  }
  // Only 226 leads to pooling here. Another status is logged, and the wait is over all the same.
  if (reply->status == TRANSFER_COMPLETE) {
    poolConnection();
  } else {
    KV_LOG_INFO("CUID#%ld - Bad status for transfer complete.", getCuid());
  }
  return true;
}

} // namespace korvo
