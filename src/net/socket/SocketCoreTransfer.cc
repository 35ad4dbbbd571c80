// SocketCore: streams, datagrams and the TLS handshake.

#include <cerrno>
#include <utility>

#include "core/Exception.h"
#include "core/io/retry.h"
#include "core/log/log.h"
#include "core/text/strings.h"
#include "net/socket/SocketCore.h"
#include "net/socket/SocketSettings.h"
#include "net/socket/addrinfo.h"
#include "net/tls/TLSSession.h"

namespace korvo {

namespace {

std::string sendFailure(const std::string& cause)
{
  return fmt(_("Failed to send data, cause: %s"), cause.c_str());
}

std::string receiveFailure(const std::string& cause)
{
  return fmt(_("Failed to receive data, cause: %s"), cause.c_str());
}

std::string describePeer(const std::string& hostname, const Endpoint& peer)
{
  const std::string address = peer.addr + ':' + std::to_string(peer.port);
  return hostname.empty() ? address : hostname + " (" + address + ')';
}

} // namespace

size_t SocketCore::writeData(ByteView data)
{
  // The session exists from the first handshake step on, so from then on this call no longer sends
  // plain text.
  if (tlsSession_) {
    return finishTLSTransfer(tlsSession_->writeData(data), Want::WRITE);
  }
  return finishPlainTransfer(
      retryOnEintr([&] { return send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL); }),
      Want::WRITE);
}

size_t SocketCore::writeVector(std::span<const iovec> buffers)
{
  if (!tlsSession_) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(buffers.data());
    message.msg_iovlen = buffers.size();
    return finishPlainTransfer(
        retryOnEintr([&] { return sendmsg(fd_.get(), &message, MSG_NOSIGNAL); }), Want::WRITE);
  }
  // An empty span never reaches writeData(), so a flag from an earlier call has to be cleared
  // here.
  want_ = Want::NOTHING;
  size_t total = 0;
  for (const iovec& buffer : buffers) {
    const size_t written =
        writeData({static_cast<const uint8_t*>(buffer.iov_base), buffer.iov_len});
    total += written;
    // Going on after a short write would leave a gap in the stream. With buffers of 10 and 20
    // bytes, of which 10 and 5 are taken, the total is 15 and the want flag is the one the second
    // write set.
    if (written < buffer.iov_len) {
      break;
    }
  }
  return total;
}

size_t SocketCore::readData(MutableByteView buffer)
{
  if (tlsSession_) {
    return finishTLSTransfer(tlsSession_->readData(buffer), Want::READ);
  }
  return finishPlainTransfer(
      retryOnEintr([&] { return recv(fd_.get(), buffer.data(), buffer.size(), 0); }), Want::READ);
}

size_t SocketCore::getRecvBufferedLength() const noexcept
{
  return tlsSession_ ? tlsSession_->getRecvBufferedLength() : 0;
}

size_t SocketCore::writeData(ByteView datagram, const std::string& host, uint16_t port)
{
  // The throw at the end bypasses finishPlainTransfer(), which otherwise clears the flag.
  want_ = Want::NOTHING;
  const AddressLookup lookup =
      callGetaddrinfo(host, port, socketSettings().protocolFamily, sockType_);
  // After a failed lookup the loop has nothing to try and this text goes into the exception;
  // otherwise the error of the last address tried replaces it.
  std::string error = util::makeString(lookup.error);
  for (const SockAddr& address : lookup.addresses) {
    // A datagram leaves whole or not at all.
    const ssize_t result = retryOnEintr([&] {
      return sendto(fd_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL, &address.su.sa,
                    address.length);
    });
    // A full send buffer concerns the socket, not the address, so trying the next one would not
    // help. Other errors move on to the next address.
    if (result >= 0 || errno == EAGAIN) {
      return finishPlainTransfer(result, Want::WRITE);
    }
    error = util::safeStrerror(errno);
  }
  throw DlAbortEx(sendFailure(error));
}

size_t SocketCore::readDataFrom(MutableByteView buffer, Endpoint& sender)
{
  SockAddr address;
  const ssize_t result = retryOnEintr([&] {
    return recvfrom(fd_.get(), buffer.data(), buffer.size(), 0, &address.su.sa, &address.length);
  });
  // On failure the sender stays as it was, and errno is still that of recvfrom for
  // finishPlainTransfer().
  if (result >= 0) {
    sender = address.toEndpoint();
  }
  return finishPlainTransfer(result, Want::READ);
}

// Reads errno when the result is negative, so callers must make no call in between that could
// change it.
size_t SocketCore::finishPlainTransfer(ssize_t result, Want direction)
{
  want_ = Want::NOTHING;
  if (result >= 0) {
    return static_cast<size_t>(result);
  }
  if (errno == EAGAIN) {
    want_ = direction;
    return 0;
  }
  const std::string cause = util::safeStrerror(errno);
  throw DlRetryEx(direction == Want::READ ? receiveFailure(cause) : sendFailure(cause));
}

// Takes its cause from the session rather than from errno. A would-block result sets the direction
// the session reports, which need not be `direction`; that one only selects the error text.
size_t SocketCore::finishTLSTransfer(ssize_t result, Want direction)
{
  want_ = Want::NOTHING;
  if (result >= 0) {
    return static_cast<size_t>(result);
  }
  if (result == TLS_ERR_WOULDBLOCK) {
    wantWhatTLSWants();
    return 0;
  }
  const std::string cause = tlsSession_->getLastErrorString();
  throw DlRetryEx(direction == Want::READ ? receiveFailure(cause) : sendFailure(cause));
}

void SocketCore::wantWhatTLSWants() noexcept
{
  want_ = tlsSession_->checkDirection() == TLS_WANT_READ ? Want::READ : Want::WRITE;
}

bool SocketCore::tlsConnect(const std::string& hostname)
{
  return tlsHandshake(socketSettings().clientTlsContext.get(), hostname);
}

bool SocketCore::tlsAccept()
{
  return tlsHandshake(socketSettings().serverTlsContext.get(), {});
}

// The first call creates the session and later calls resume it, until one returns true. After that
// a call returns at once, even if the process has no TLS context any more.
bool SocketCore::tlsHandshake(TLSContext* context, const std::string& hostname)
{
  want_ = Want::NOTHING;
  if (secured_) {
    return true;
  }
  if (context == nullptr) {
    throw DlAbortEx(fmt(_("SSL initialization failed: %s"), "no TLS context"));
  }
  if (!tlsSession_) {
    startTLSSession(context, hostname);
  }

  TLSVersion version = TLS_VERSION_NONE;
  std::string error;
  // The side of the context picks the role, not which public method was called.
  const TLSResult result = context->getSide() == TLS_CLIENT
                               ? tlsSession_->tlsConnect(hostname, version, error)
                               : tlsSession_->tlsAccept(version);
  if (result == TLS_ERR_WOULDBLOCK) {
    wantWhatTLSWants();
    return false;
  }
  if (result != TLS_ERR_OK) {
    throw DlAbortEx(fmt("SSL/TLS handshake failure: %s",
                        (error.empty() ? tlsSession_->getLastErrorString() : error).c_str()));
  }
  // Asked at every log level, so that logging never decides whether this step throws.
  const Endpoint peer = getPeerInfo();
  KV_LOG_DEBUG("Securely connected to %s with %s", describePeer(hostname, peer).c_str(),
               toString(version));
  secured_ = true;
  return true;
}

void SocketCore::startTLSSession(TLSContext* context, const std::string& hostname)
{
  KV_LOG_DEBUG("Creating TLS session");
  // Kept in a local until it is fully set up: if init() fails, tlsSession_ stays null and the next
  // step starts over.
  std::unique_ptr<TLSSession> session = TLSSession::make(*context);
  if (session->init(fd_.get()) != TLS_ERR_OK) {
    throw DlAbortEx(fmt(_("SSL initialization failed: %s"), session->getLastErrorString().c_str()));
  }
  // RFC 6066: the server name is a fully qualified name, never an address.
  if (context->getSide() == TLS_CLIENT && hostname.find('.') != std::string::npos &&
      !util::isNumericHost(hostname)) {
    // Has to precede the first handshake step, because the name travels in the client's opening
    // message. A name without a dot, such as localhost, is not sent.
    session->setSNIHostname(hostname);
  }
  tlsSession_ = std::move(session);
  KV_LOG_DEBUG("TLS Handshaking");
}

} // namespace korvo
