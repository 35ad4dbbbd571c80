#pragma once

#include <memory>

#include "engine/connection/DownloadCommand.h"
#include "ftp/FtpCommand.h"

namespace korvo {

/// Reads a file from the data connection, and keeps the control connection open meanwhile.
///
/// An aborted transfer ends the data connection just as a complete one does. When no length tells
/// them apart, the server's final reply has to.
class FtpDownloadCommand final : public FtpCommand<DownloadCommand> {
public:
  FtpDownloadCommand(const AbstractCommand& previous, std::shared_ptr<FtpConnection> connection,
                     const std::shared_ptr<SocketCore>& dataSocket);

private:
  bool confirmEndOfStream() override;
  bool prepareForNextSegment() override;
  /// A transfer always runs to the end of the file.
  [[nodiscard]] int64_t getRequestEndOffset() const override;
};

/// Waits for the final reply after the file's last byte, in order to pool the control connection.
/// Whatever happens to it, the download does not fail.
class FtpFinishDownloadCommand final : public FtpCommand<AbstractCommand> {
public:
  FtpFinishDownloadCommand(const AbstractCommand& previous,
                           const std::shared_ptr<FtpConnection>& connection);

  /// Replaces the frame's, which would end the command with its download, or for want of a segment.
  bool execute() override;

private:
  /// True when the wait is over.
  bool executeInternal() override;

  Timer lastActivity_ = global::wallclock();
};

} // namespace korvo
