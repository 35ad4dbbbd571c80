/*
 * Turns a host name into a command that waits for a connection. executeInternal() resolves the
 * first hop, which is the proxy if there is one, and passes the address to the protocol's
 * createNextCommand(), which can use startConnect() for a new socket. An attempt over IPv6 also
 * gets an IPv4 rival if the DNS cache holds a suitable address, and the two commands share one
 * BackupConnectInfo. A recoverable error while the next command is made leads to another address
 * if one can be tried.
 */
#include "engine/connection/InitiateConnectionCommand.h"

#include <sys/socket.h>

#include <algorithm>

#include "core/Exception.h"
#include "core/address/address.h"
#include "core/log/log.h"
#include "engine/connection/BackupIPv4ConnectCommand.h"
#include "engine/connection/ConnectCommand.h"
#include "engine/loop/DownloadEngine.h"
#include "net/dns/DNSCache.h"
#include "net/socket/SocketCore.h"
#include "options/Option.h"
#include "storage/uri/Request.h"

namespace korvo {

namespace {

bool isOfFamily(std::string_view addr, int family)
{
  const auto binary = net::getBinAddr(addr);
  // Text that is not a numeric address has no binary form and so belongs to no family.
  return binary && binary->family() == family;
}

} // namespace

InitiateConnectionCommand::InitiateConnectionCommand(cuid_t cuid, std::shared_ptr<Request> request,
                                                     std::shared_ptr<FileEntry> fileEntry,
                                                     RequestGroup& group, DownloadEngine& engine)
    : AbstractCommand(cuid, std::move(request), std::move(fileEntry), group, engine)
{
  // What this command waits for is name resolution, so the DNS timeout applies to it.
  setTimeout(std::chrono::seconds(getOption().getAsInt(PREF_DNS_TIMEOUT)));
  setStatus(STATUS_REALTIME_ONCE);
}

bool InitiateConnectionCommand::executeInternal()
{
  const auto proxyRequest = createProxyRequest();
  const Request& firstHop = proxyRequest ? *proxyRequest : *getRequest();
  const std::string hostname = firstHop.getHost();
  const uint16_t port = firstHop.getPort();

  std::vector<std::string> addresses;
  const std::string addr = resolveHostname(addresses, hostname, port);
  // No address yet means that the lookup is still going on, so the command queues itself to ask
  // again.
  if (addr.empty()) {
    addCommandSelf();
    return false;
  }
  try {
    continueWith(createNextCommand(hostname, addr, port, addresses, proxyRequest));
  } catch (const RecoverableException& e) {
    // If another address is taken up, the error ends here and so does this command; otherwise the
    // caller gets the original exception.
    if (!tryAnotherAddress(hostname, addr, port, &e)) {
      throw;
    }
  }
  return true;
}

std::unique_ptr<Command>
InitiateConnectionCommand::startConnect(const std::string& hostname, const std::string& addr,
                                        uint16_t port, const std::shared_ptr<Request>& proxyRequest,
                                        std::unique_ptr<ControlChain> chain)
{
  KV_LOG_INFO("CUID#%ld - Connecting to %s:%d", getCuid(), addr.c_str(), port);
  createSocket();
  getSocket()->establishConnection(addr, port);
  // The address is recorded in the target's own request, even when the host and port are those of
  // the proxy.
  getRequest()->setConnectedAddrInfo(hostname, addr, port);
  auto command = std::make_unique<ConnectCommand>(
      getCuid(), getRequest(), proxyRequest, getFileEntry(), getRequestGroup(), getDownloadEngine(),
      getSocket(), std::move(chain));
  // Needs the finished ConnectCommand, because the backup is created with a reference to it.
  setupBackupConnection(hostname, addr, port, *command);
  return command;
}

void InitiateConnectionCommand::setConnectedAddrInfo(const std::string& hostname,
                                                     const SocketCore& socket)
{
  Endpoint peer = socket.getPeerInfo();
  getRequest()->setConnectedAddrInfo(hostname, std::move(peer.addr), peer.port);
}

void InitiateConnectionCommand::setupBackupConnection(const std::string& hostname,
                                                      const std::string& addr, uint16_t port,
                                                      ConnectCommand& mainCommand)
{
  if (!isOfFamily(addr, AF_INET6)) {
    return;
  }
  KV_LOG_INFO("Searching IPv4 address for backup connection attempt");
  DownloadEngine& engine = getDownloadEngine();
  // Only the cache is consulted and no new lookup starts, so a host without a cached IPv4 address
  // gets no backup.
  const auto cached = engine.getDNSCache().findAll(hostname, port);
  const auto ipv4 =
      std::ranges::find_if(cached, [](const auto& each) { return isOfFamily(each, AF_INET); });
  if (ipv4 == cached.end()) {
    return;
  }
  auto info = std::make_shared<BackupConnectInfo>();
  auto backup = std::make_unique<BackupIPv4ConnectCommand>(engine.newCUID(), *ipv4, port, info,
                                                           mainCommand, getRequestGroup(), engine);
  KV_LOG_INFO("Issue backup connection command CUID#%ld, addr=%s", backup->getCuid(),
              ipv4->c_str());
  // The main command receives its share of the info before the backup is queued, so both hold the
  // same object by the time the backup can run.
  mainCommand.setBackupConnectInfo(std::move(info));
  engine.addCommand(std::move(backup));
}

} // namespace korvo
