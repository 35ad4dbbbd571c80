#pragma once

#include <netdb.h>
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/address/Endpoint.h"
#include "core/bytes.h"
#include "core/io/UniqueFd.h"
#include "net/socket/SockAddr.h"

namespace korvo {

class TLSContext;
class TLSSession;

/// One TCP or UDP socket over IPv4 or IPv6, with an optional TLS session.
///
/// A transfer that cannot go on returns 0 and sets wantRead() or wantWrite(): wait for that
/// direction and repeat the call. Under TLS a read can want writability, and a write readability.
/// No call raises SIGPIPE, and every descriptor is close-on-exec.
///
/// Stream transfers, datagram reads and readiness checks throw DlRetryEx; all else DlAbortEx.
class SocketCore {
public:
  /// An unopened socket; `sockType` is SOCK_STREAM or SOCK_DGRAM.
  explicit SocketCore(int sockType = SOCK_STREAM) noexcept;
  SocketCore(UniqueFd fd, int sockType) noexcept;
  ~SocketCore();
  SocketCore(const SocketCore&) = delete;
  SocketCore& operator=(const SocketCore&) = delete;

  /// -1 while closed.
  [[nodiscard]] int getSockfd() const noexcept { return fd_.get(); }
  [[nodiscard]] bool isOpen() const noexcept { return static_cast<bool>(fd_); }

  // Opening. Each of these first closes what the object held.

  void create(int family, int protocol = 0);

  /// An empty `address` is the loopback address, or with AI_PASSIVE the wildcard address (the
  /// configured interface's, when there is one). IPv6 sockets take no IPv4 traffic. Datagram
  /// sockets share their port only when they are bound to a multicast address.
  void bind(const std::string& address, uint16_t port, int family, int flags = AI_PASSIVE);
  void bind(uint16_t port, int flags = AI_PASSIVE);
  void bind(const SockAddr& address);
  /// Ignores the configured interfaces.
  void bindWithFamily(uint16_t port, int family, int flags = AI_PASSIVE);

  /// Starts a non-blocking connect: wait until the socket is writable, then ask getSocketError().
  void establishConnection(const std::string& host, uint16_t port, bool tcpNodelay = true);

  /// Also makes the socket non-blocking.
  void beginListen();
  /// A non-blocking socket. Throws when no connection is pending.
  [[nodiscard]] std::shared_ptr<SocketCore> acceptConnection() const;

  /// Harmless on a closed socket.
  void closeConnection() noexcept;

  // Queries.

  /// The text of the pending error, or "".
  [[nodiscard]] std::string getSocketError() const;
  /// The local end.
  [[nodiscard]] Endpoint getAddrInfo() const;
  [[nodiscard]] SockAddr getSockAddr() const;
  [[nodiscard]] int getAddressFamily() const;
  [[nodiscard]] Endpoint getPeerInfo() const;

  // An error or a hang-up counts as ready.
  [[nodiscard]] bool isReadable(std::chrono::seconds timeout = {}) const;
  [[nodiscard]] bool isWritable(std::chrono::seconds timeout = {}) const;

  // Options.

  void setNonBlockingMode() noexcept;
  void setBlockingMode() noexcept;
  void setTcpNodelay(bool enabled);
  /// Marks the socket's packets as setIpDscp() asked. A failure is only logged.
  void applyIpDscp();

  // IPv4 multicast. An empty `localAddress` leaves the interface to the system.
  void setMulticastInterface(std::string_view localAddress);
  void joinMulticastGroup(std::string_view group, std::string_view localAddress);
  void setMulticastTtl(uint8_t ttl);
  void setMulticastLoop(bool enabled);

  // Streams. Each returns the number of bytes moved, which may be fewer than asked.

  size_t writeData(ByteView data);
  size_t writeVector(std::span<const iovec> buffers);
  /// 0 with neither want flag set is the end of the stream.
  size_t readData(MutableByteView buffer);

  /// Decrypted bytes that wait inside the TLS session: no readiness event will announce them.
  [[nodiscard]] size_t getRecvBufferedLength() const noexcept;

  // Datagrams.

  size_t writeData(ByteView datagram, const std::string& host, uint16_t port);
  /// 0 with wantRead() when nothing is waiting; 0 without it for an empty datagram.
  size_t readDataFrom(MutableByteView buffer, Endpoint& sender);

  // Why the last transfer or handshake step stopped.
  [[nodiscard]] bool wantRead() const noexcept { return want_ == Want::READ; }
  [[nodiscard]] bool wantWrite() const noexcept { return want_ == Want::WRITE; }

  // One step of the TLS handshake: true once the connection is secured, false to wait.
  bool tlsConnect(const std::string& hostname);
  bool tlsAccept();

  // Settings of the whole process.

  /// Puts every setting below but the TLS contexts, and the default lookup flags, back to its
  /// initial value.
  static void resetSettings() noexcept;

  /// The family that host names are looked up in; AF_UNSPEC at first.
  static void setProtocolFamily(int family) noexcept;
  /// The six-bit code point; 0 for none.
  static void setIpDscp(int dscp) noexcept;
  /// 0 leaves the size to the system.
  static void setSocketRecvBufferSize(int size) noexcept;
  [[nodiscard]] static int getSocketRecvBufferSize() noexcept;

  /// Binds outgoing connections to an interface, given by name, address or host name.
  static void bindAddress(const std::string& interface);
  /// The same for a comma-separated list of interfaces, which connections then take in turns.
  static void bindAllAddress(std::string_view interfaces);

  /// The addresses of this host that the text names; empty when there are none.
  [[nodiscard]] static std::vector<SockAddr>
  getInterfaceAddress(const std::string& interface, int family = AF_UNSPEC, int aiFlags = 0);

  static void setClientTLSContext(std::shared_ptr<TLSContext> context) noexcept;
  static void setServerTLSContext(std::shared_ptr<TLSContext> context) noexcept;

private:
  enum class Want { NOTHING, READ, WRITE };

  template <typename T>
  void setSockOpt(int level, int name, const T& value);

  bool tlsHandshake(TLSContext* context, const std::string& hostname);
  void startTLSSession(TLSContext* context, const std::string& hostname);
  void wantWhatTLSWants() noexcept;

  /// Turn the result of a transfer into a count, a want flag or a DlRetryEx.
  size_t finishPlainTransfer(ssize_t result, Want direction);
  size_t finishTLSTransfer(ssize_t result, Want direction);

  int sockType_;
  UniqueFd fd_;
  Want want_ = Want::NOTHING;
  /// Exists from the first handshake step on.
  std::unique_ptr<TLSSession> tlsSession_;
  bool secured_ = false;
};

} // namespace korvo
