/*
 * Runs an IPv4 connect beside the main command's own and hands over the socket if it succeeds.
 * execute() first waits out the head start, then starts the connect and watches the socket for
 * writing until the attempt ends. The two commands share a BackupConnectInfo: the main one sets
 * `cancel` there, and this one leaves its address and socket in it and wakes the main command.
 */
#include "engine/connection/BackupIPv4ConnectCommand.h"

#include <chrono>

#include "core/Exception.h"
#include "core/log/log.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"
#include "net/socket/SocketCore.h"

namespace korvo {

namespace {

constexpr std::chrono::milliseconds IPV6_HEAD_START{300};

} // namespace

BackupIPv4ConnectCommand::BackupIPv4ConnectCommand(cuid_t cuid, std::string ipaddr, uint16_t port,
                                                   std::shared_ptr<BackupConnectInfo> info,
                                                   Command& mainCommand, RequestGroup& group,
                                                   DownloadEngine& engine)
    : Command(cuid), ipaddr_(std::move(ipaddr)), port_(port), info_(std::move(info)),
      mainCommand_(mainCommand), group_(group), engine_(engine), startTime_(global::wallclock())
{
  info_->backupCommand = this;
  group_.increaseStreamCommand();
  group_.increaseNumCommand();
}

BackupIPv4ConnectCommand::~BackupIPv4ConnectCommand()
{
  info_->backupCommand = nullptr;
  group_.decreaseNumCommand();
  group_.decreaseStreamCommand();
  // Null after a hand-over, where finishConnect() has already ended the check.
  if (socket_) {
    engine_.deleteSocketForWriteCheck(*socket_, *this);
  }
}

bool BackupIPv4ConnectCommand::execute()
{
  if (group_.downloadFinished() || group_.isHaltRequested()) {
    return true;
  }
  // Tested before anything touches mainCommand_, which may no longer exist once this is set.
  if (info_->cancel) {
    KV_LOG_INFO("CUID#%ld - Backup connection canceled", getCuid());
    return true;
  }
  try {
    if (socket_ && writeEventEnabled()) {
      finishConnect();
      return true;
    }
    if (!socket_ && startTime_.elapsed() >= IPV6_HEAD_START) {
      startConnect();
    }
  } catch (const RecoverableException& e) {
    KV_LOG_INFO_EX(e, "CUID#%ld - Backup connection failed", getCuid());
    return true;
  }
  engine_.requeue(*this);
  return false;
}

void BackupIPv4ConnectCommand::startConnect()
{
  auto socket = std::make_shared<SocketCore>();
  socket->establishConnection(ipaddr_, port_);
  engine_.addSocketForWriteCheck(*socket, *this);
  // Assigned last: if the connect throws, socket_ stays null and the destructor does not end a
  // check that never began.
  socket_ = std::move(socket);
}

void BackupIPv4ConnectCommand::finishConnect()
{
  if (const std::string error = socket_->getSocketError(); !error.empty()) {
    KV_LOG_INFO("CUID#%ld - Backup connection failed: %s", getCuid(), error.c_str());
    return;
  }
  KV_LOG_INFO("CUID#%ld - Backup connection to %s established", getCuid(), ipaddr_.c_str());
  // The check ends while socket_ still holds the socket, so the main command receives one that
  // this command no longer watches.
  engine_.deleteSocketForWriteCheck(*socket_, *this);
  info_->ipaddr = ipaddr_;
  info_->socket = std::move(socket_);
  mainCommand_.setStatus(STATUS_REALTIME_ONCE);
  engine_.setNoWait(true);
}

} // namespace korvo
