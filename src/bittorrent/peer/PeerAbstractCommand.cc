/*
 * Runs the turns of a command that works on a peer connection. execute() lets the subclass bow
 * out, checks events and time-out, calls executeInternal(), and turns the two kinds of exception
 * it catches into calls of the subclass's hooks. checkReadable_ and checkWritable_ mirror the
 * watches registered with the engine, so a watch must be changed through its setter. checkPoint_
 * marks the last activity, from which timeout_ is measured.
 */
#include "bittorrent/peer/PeerAbstractCommand.h"

#include <cassert>
#include <utility>

#include "bittorrent/peer/Peer.h"
#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/loop/DownloadEngine.h"
#include "net/socket/SocketCore.h"
#include "options/Option.h"
#include "options/prefs.h"

namespace korvo {

PeerAbstractCommand::PeerAbstractCommand(cuid_t cuid, std::shared_ptr<Peer> peer,
                                         DownloadEngine& engine, std::shared_ptr<SocketCore> socket)
    : Command(cuid), checkPoint_(global::wallclock()),
      timeout_(engine.getOption().getAsInt(PREF_BT_TIMEOUT)), engine_(engine),
      socket_(std::move(socket)), peer_(std::move(peer))
{
  // Without a socket this passes false, which equals the initial flag, so the setter returns
  // before it touches the null pointer.
  setReadCheckSocket(socket_ && socket_->isOpen());
}

PeerAbstractCommand::~PeerAbstractCommand()
{
  // The engine was given references to this command, so the watches must go before it does.
  disableReadCheckSocket();
  disableWriteCheckSocket();
}

bool PeerAbstractCommand::execute()
{
  KV_LOG_DEBUG("CUID#%ld - socket: read:%d, write:%d, hup:%d, err:%d, noCheck:%d", getCuid(),
               readEventEnabled(), writeEventEnabled(), hupEventEnabled(), errorEventEnabled(),
               noCheck_);
  if (exitBeforeExecute()) {
    onAbort();
    return true;
  }
  try {
    checkSocketAndTimeout();
    return executeInternal();
  } catch (const DownloadFailureException& failure) {
    KV_LOG_ERROR_EX(failure, _("Download aborted."));
    onAbort();
    onFailure(failure);
  } catch (const RecoverableException& failure) {
    KV_LOG_DEBUG_EX(failure, "CUID#%ld - Download aborted.", getCuid());
    KV_LOG_DEBUG("CUID#%ld - Peer %s:%d banned.", getCuid(), peer_->getIPAddress().c_str(),
                 peer_->getPort());
    onAbort();
    prepareForNextPeer();
  }
  return true;
}

void PeerAbstractCommand::checkSocketAndTimeout()
{
  // A watched event or a hang-up restarts the time-out, and an error throws only if none of these
  // came with it. noCheck_ renews checkPoint_ at each run, so the time-out counts from the last
  // such run once the flag is cleared.
  if (noCheck_ || (checkReadable_ && readEventEnabled()) ||
      (checkWritable_ && writeEventEnabled()) || hupEventEnabled()) {
    updateKeepAlive();
  } else if (errorEventEnabled()) {
    throw DlAbortEx(
        fmt(_("Network problem has occurred. cause:%s"), socket_->getSocketError().c_str()));
  }
  if (checkPoint_.elapsed() >= timeout_) {
    throw DlAbortEx(_("Timeout."));
  }
}

void PeerAbstractCommand::createSocket()
{
  assert(!socket_);
  socket_ = std::make_shared<SocketCore>();
}

void PeerAbstractCommand::setReadCheckSocket(bool wanted)
{
  // Asking for the state already held does nothing, so a socket is neither registered nor removed
  // twice.
  if (std::exchange(checkReadable_, wanted) == wanted) {
    return;
  }
  if (wanted) {
    engine_.addSocketForReadCheck(*socket_, *this);
  } else {
    engine_.deleteSocketForReadCheck(*socket_, *this);
  }
}

void PeerAbstractCommand::setWriteCheckSocket(bool wanted)
{
  if (std::exchange(checkWritable_, wanted) == wanted) {
    return;
  }
  if (wanted) {
    engine_.addSocketForWriteCheck(*socket_, *this);
  } else {
    engine_.deleteSocketForWriteCheck(*socket_, *this);
  }
}

void PeerAbstractCommand::awaitConnect(const Option& option)
{
  // An outgoing connection shows that it has settled by becoming writable. setTimeout() leaves
  // checkPoint_ alone, so the wait counts from the last keep-alive.
  disableReadCheckSocket();
  setWriteCheckSocket();
  setTimeout(std::chrono::seconds(option.getAsInt(PREF_PEER_CONNECTION_TIMEOUT)));
}

bool PeerAbstractCommand::finishConnect(const Option& option)
{
  // A failed attempt can become writable too, so a result of true does not mean connected. The
  // write watch stays on.
  if (!socket_->isWritable()) {
    return false;
  }
  setTimeout(std::chrono::seconds(option.getAsInt(PREF_BT_TIMEOUT)));
  return true;
}

void PeerAbstractCommand::updateKeepAlive()
{
  checkPoint_ = global::wallclock();
}

void PeerAbstractCommand::runInNextTurn()
{
  engine_.wake(*this);
}

void PeerAbstractCommand::addCommandSelf()
{
  engine_.requeue(*this);
}

} // namespace korvo
