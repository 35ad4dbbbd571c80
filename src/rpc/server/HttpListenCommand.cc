/*
 * Opens a listening socket for one address family and gives each accepted connection an
 * HttpServerCommand of its own. bindPort() has to succeed before the command is queued; after that
 * each execute() accepts at most one connection and requeues the command until the engine winds
 * down. The watch tells the poll loop whether to wake for the socket, and a run sets it anew.
 */
#include "rpc/server/HttpListenCommand.h"

#include <cerrno>

#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "net/socket/SocketCore.h"
#include "options/Option.h"
#include "rpc/server/HttpServer.h"
#include "rpc/server/HttpServerCommands.h"

namespace korvo {

HttpListenCommand::HttpListenCommand(cuid_t cuid, DownloadEngine& engine, int family, bool secure)
    : Command(cuid), engine_(engine), socket_(std::make_shared<SocketCore>()),
      watch_(engine, *this, socket_), family_(family), secure_(secure)
{}

bool HttpListenCommand::bindPort(uint16_t port)
{
  const int version = family_ == AF_INET ? 4 : 6;
  watch_.set(false, false);
  try {
    // No host is given, so AI_PASSIVE selects the wildcard address, and its absence loopback.
    socket_->bind({}, port, family_,
                  engine_.getOption().getAsBool(PREF_RPC_LISTEN_ALL) ? AI_PASSIVE : 0);
    socket_->beginListen();
  } catch (const RecoverableException& ex) {
    KV_LOG_ERROR_EX(ex, "IPv%d RPC: failed to bind TCP port %u", version, port);
    socket_->closeConnection();
    return false;
  }
  KV_LOG_INFO("CUID#%ld - Using port %d for accepting new connections", getCuid(), port);
  watch_.set(true, false);
  KV_LOG_NOTICE(_("IPv%d RPC: listening on TCP port %u"), version, port);
  return true;
}

bool HttpListenCommand::execute()
{
  if (engine_.isWindingDown()) {
    // True ends the command, which is not requeued here; the path below requeues it and returns
    // false.
    return true;
  }
  try {
    if (socket_->isReadable()) {
      acceptConnection();
    }
    watch_.set(true, false);
  } catch (const RecoverableException& ex) {
    KV_LOG_DEBUG_EX(ex, "CUID#%ld - Error in accepting connection", getCuid());
    // Without a free descriptor the connection stays pending and would wake the loop at once, again
    // and again: leave it to the next full turn.
    watch_.set(ex.getErrNum() != EMFILE && ex.getErrNum() != ENFILE, false);
  }
  // Reached after an error as well, so one failed connection does not end the listening.
  engine_.requeue(*this);
  return false;
}

void HttpListenCommand::acceptConnection()
{
  auto socket = socket_->acceptConnection();
  socket->setTcpNodelay(true);
  const Endpoint peer = socket->getPeerInfo();
  KV_LOG_INFO("RPC: Accepted the connection from %s:%u.", peer.addr.c_str(), peer.port);

  const Option& option = engine_.getOption();
  auto server = std::make_shared<HttpServer>(std::move(socket), secure_);
  server->setUsernamePassword(option.get(PREF_RPC_USER), option.get(PREF_RPC_PASSWD));
  if (option.getAsBool(PREF_RPC_ALLOW_ORIGIN_ALL)) {
    server->setAllowOrigin("*");
  }
  engine_.addCommand(
      std::make_unique<HttpServerCommand>(engine_.newCUID(), std::move(server), engine_));
  // Keeps the loop from waiting for events first, so that the new command gets its first run soon.
  engine_.setNoWait(true);
}

} // namespace korvo
