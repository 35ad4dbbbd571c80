/*
 * Waits for a connect under way to end, then lets the control chain supply the command that uses
 * the connection. The socket is watched for writing, since it becomes writable when the connect
 * ends. A backup that has connected first replaces both the socket and the request's address
 * before the result is checked. The destructor cancels a backup that was not adopted.
 */
#include "engine/connection/ConnectCommand.h"

#include "core/log/log.h"
#include "engine/connection/BackupIPv4ConnectCommand.h"
#include "engine/loop/DownloadEngine.h"
#include "options/Option.h"
#include "storage/uri/Request.h"

namespace korvo {

ConnectCommand::ConnectCommand(cuid_t cuid, std::shared_ptr<Request> request,
                               std::shared_ptr<Request> proxyRequest,
                               std::shared_ptr<FileEntry> fileEntry, RequestGroup& group,
                               DownloadEngine& engine, std::shared_ptr<SocketCore> socket,
                               std::unique_ptr<ControlChain> chain)
    : AbstractCommand(cuid, std::move(request), std::move(fileEntry), group, engine),
      proxyRequest_(std::move(proxyRequest)), chain_(std::move(chain))
{
  setTimeout(std::chrono::seconds(getOption().getAsInt(PREF_CONNECT_TIMEOUT)));
  setSocket(std::move(socket));
  setWriteCheckSocket(getSocket());
}

ConnectCommand::~ConnectCommand()
{
  if (!backup_) {
    return;
  }
  // The backup refers to this command, so it has to learn of the end before the object is gone.
  backup_->cancel = true;
  // Left to the next full turn, the backup would keep a download that is over from ending.
  if (backup_->backupCommand != nullptr) {
    backup_->backupCommand->setStatus(STATUS_REALTIME_ONCE);
    getDownloadEngine().setNoWait(true);
  }
}

bool ConnectCommand::hasBackupWon() const
{
  return backup_ && !backup_->ipaddr.empty();
}

bool ConnectCommand::executeInternal()
{
  // Has to come first, as the check below reads the socket and address that adoption replaces.
  if (hasBackupWon()) {
    adoptBackupConnection();
  }
  const Request& request = *getRequest();
  if (checkIfConnectionEstablished(*getSocket(), request.getConnectedHostname(),
                                   request.getConnectedAddr(), request.getConnectedPort())) {
    continueWith(chain_->run(*this));
  }
  return true;
}

void ConnectCommand::adoptBackupConnection()
{
  KV_LOG_INFO("CUID#%ld - Use backup connection address %s", getCuid(), backup_->ipaddr.c_str());
  Request& request = *getRequest();
  // The slower address is marked bad so that later connections to the host prefer another.
  getDownloadEngine().markBadIPAddress(request.getConnectedHostname(), request.getConnectedAddr(),
                                       request.getConnectedPort());
  request.setConnectedAddrInfo(request.getConnectedHostname(), backup_->ipaddr,
                               request.getConnectedPort());
  swapSocket(backup_->socket);
  // With the backup forgotten, the destructor has nothing to cancel; the losing socket, swapped
  // into it, is let go too.
  backup_.reset();
}

} // namespace korvo
