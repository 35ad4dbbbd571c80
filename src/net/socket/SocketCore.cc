// SocketCore: opening, closing, queries and options.

#include "net/socket/SocketCore.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "core/Exception.h"
#include "core/io/retry.h"
#include "core/log/log.h"
#include "core/text/strings.h"
#include "net/socket/SocketSettings.h"
#include "net/socket/addrinfo.h"
#include "net/tls/TLSSession.h"

namespace korvo {

namespace {

constexpr int LISTEN_BACKLOG = 1024;

std::string lastError()
{
  return util::safeStrerror(errno);
}

bool setIntOption(const UniqueFd& fd, int level, int name, int value)
{
  return setsockopt(fd.get(), level, name, &value, sizeof(value)) == 0;
}

// A size of 0 keeps the system's default. A failure is only logged, since the socket works without
// it.
void applySocketBufferSize(const UniqueFd& fd)
{
  const int size = SocketCore::getSocketRecvBufferSize();
  if (size != 0 && !setIntOption(fd, SOL_SOCKET, SO_RCVBUF, size)) {
    KV_LOG_WARN("Failed to set socket buffer size. Cause: %s", lastError().c_str());
  }
}

bool isMulticast(const SockAddr& address)
{
  return address.family() == AF_INET ? IN_MULTICAST(ntohl(address.su.in.sin_addr.s_addr))
                                     : IN6_IS_ADDR_MULTICAST(&address.su.in6.sin6_addr);
}

// The functions that return a descriptor return none, with errno set, on a failure.

UniqueFd openSocket(int family, int type, int protocol, bool reuseAddress)
{
  UniqueFd fd(socket(family, type | SOCK_CLOEXEC, protocol));
  if (!fd || (reuseAddress && !setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1))) {
    return {};
  }
  // Set before the socket connects or listens, because TCP settles its window scale during the
  // handshake.
  applySocketBufferSize(fd);
  return fd;
}

UniqueFd bindInternal(const SockAddr& address, int sockType)
{
  // Datagram sockets that reuse an address take each other's traffic, unless it is multicast.
  UniqueFd fd =
      openSocket(address.family(), sockType, 0, sockType == SOCK_STREAM || isMulticast(address));
  // IPV6_V6ONLY has to be set before bind(). It keeps an IPv6 wildcard socket from claiming the
  // IPv4 port too, so that an IPv4 socket can be bound to the same number.
  if (!fd || (address.family() == AF_INET6 && !setIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1)) ||
      bind(fd.get(), &address.su.sa, address.length) != 0) {
    return {};
  }
  return fd;
}

// Tries the candidates in order and returns the first that binds. On failure the message names the
// last attempt's cause, or the lookup's error if there were no addresses to try.
UniqueFd bindFirst(const AddressLookup& candidates, int sockType)
{
  std::string error = util::makeString(candidates.error);
  for (const SockAddr& address : candidates.addresses) {
    if (UniqueFd fd = bindInternal(address, sockType)) {
      return fd;
    }
    error = lastError();
  }
  throw DlAbortEx(fmt(_("Failed to bind a socket, cause: %s"), error.c_str()));
}

AddressLookup configuredAddresses(uint16_t port, int family)
{
  AddressLookup lookup;
  for (const std::vector<SockAddr>& interface : socketSettings().bindAddrsList) {
    // Copied by value, so the port is written into the copy and the shared settings stay as they
    // are.
    for (SockAddr address : interface) {
      if (family == AF_UNSPEC || family == address.family()) {
        (address.family() == AF_INET ? address.su.in.sin_port : address.su.in6.sin6_port) =
            htons(port);
        lookup.addresses.push_back(address);
      }
    }
  }
  return lookup;
}

/// Binds to the configured interface whose turn it is, if there are any, and passes the turn on.
bool bindOutgoing(const UniqueFd& fd)
{
  SocketSettings& settings = socketSettings();
  if (settings.bindAddrsList.empty()) {
    return true;
  }
  for (const SockAddr& address : settings.bindAddrsList[settings.nextInterface]) {
    if (bind(fd.get(), &address.su.sa, address.length) == 0) {
      settings.nextInterface = (settings.nextInterface + 1) % settings.bindAddrsList.size();
      return true;
    }
    // Saved and restored around the logging, because the caller reports errno as the cause.
    const int error = errno;
    KV_LOG_DEBUG(_("Failed to bind a socket, cause: %s"), util::safeStrerror(error).c_str());
    errno = error;
  }
  return false;
}

SockAddr queryAddress(const UniqueFd& fd, int (*query)(int, sockaddr*, socklen_t*))
{
  SockAddr address;
  if (query(fd.get(), &address.su.sa, &address.length) != 0) {
    throw DlAbortEx(fmt(_("Failed to get the name of socket, cause: %s"), lastError().c_str()));
  }
  return address;
}

/// Nothing, with errno set, when the check itself fails.
std::optional<bool> isReady(const UniqueFd& fd, short event, std::chrono::milliseconds timeout)
{
  pollfd record{fd.get(), event, 0};
  if (retryOnEintr([&] { return poll(&record, 1, static_cast<int>(timeout.count())); }) == -1) {
    return std::nullopt;
  }
  // An error or hang-up counts as ready, so the caller's next read or write finds out about it
  // instead of waiting on.
  return (record.revents & (event | POLLERR | POLLHUP)) != 0;
}

void setNonBlocking(const UniqueFd& fd, bool enabled)
{
  // The flags are read first so that the others survive the change. A result of -1 ends it there,
  // since it holds no flags to build on.
  const int flags = retryOnEintr([&] { return fcntl(fd.get(), F_GETFL); });
  const int wanted = enabled ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  if (flags != -1 && flags != wanted) {
    retryOnEintr([&] { return fcntl(fd.get(), F_SETFL, wanted); });
  }
}

in_addr toIPv4Address(std::string_view text)
{
  const std::optional<net::BinAddr> parsed = net::getBinAddr(text);
  if (!parsed || parsed->family() != AF_INET) {
    throw DlAbortEx(fmt("%s is not valid IPv4 numeric address", std::string(text).c_str()));
  }
  // The bytes 1, 2, 3, 4 load as 0x01020304, and htonl() lays them out in that order again, as
  // in_addr requires.
  return {htonl(loadBigEndian<uint32_t>(parsed->bytes()))};
}

in_addr toLocalIPv4Address(std::string_view text)
{
  return text.empty() ? in_addr{htonl(INADDR_ANY)} : toIPv4Address(text);
}

} // namespace

// The option's length is sizeof(T), so callers pick the type to suit the option: int for
// TCP_NODELAY, a single byte for the multicast TTL and loop, a struct for group membership.
template <typename T>
void SocketCore::setSockOpt(int level, int name, const T& value)
{
  if (setsockopt(fd_.get(), level, name, &value, sizeof(value)) != 0) {
    throw DlAbortEx(fmt(_("Failed to set a socket option, cause: %s"), lastError().c_str()));
  }
}

SocketCore::SocketCore(int sockType) noexcept : sockType_(sockType) {}

SocketCore::SocketCore(UniqueFd fd, int sockType) noexcept : sockType_(sockType), fd_(std::move(fd))
{}

SocketCore::~SocketCore()
{
  closeConnection();
}

// An earlier connection is closed first, so the object holds at most one descriptor, and none if
// this throws.
void SocketCore::create(int family, int protocol)
{
  closeConnection();
  fd_ = openSocket(family, sockType_, protocol, sockType_ == SOCK_STREAM);
  if (!fd_) {
    throw DlAbortEx(fmt("Failed to create socket. Cause:%s", lastError().c_str()));
  }
}

// Picks the candidates in three ways: a given address is looked up; without one, a passive bind
// uses the configured interfaces if there are any; otherwise the lookup runs without a host. The
// first candidate that binds wins.
void SocketCore::bind(const std::string& address, uint16_t port, int family, int flags)
{
  closeConnection();
  if (!address.empty()) {
    fd_ = bindFirst(callGetaddrinfo(address, port, family, sockType_, flags), sockType_);
  } else if ((flags & AI_PASSIVE) != 0 && !socketSettings().bindAddrsList.empty()) {
    fd_ = bindFirst(configuredAddresses(port, family), sockType_);
  } else {
    bindWithFamily(port, family, flags);
  }
}

void SocketCore::bind(uint16_t port, int flags)
{
  bind({}, port, socketSettings().protocolFamily, flags);
}

void SocketCore::bind(const SockAddr& address)
{
  closeConnection();
  fd_ = bindFirst({{address}}, sockType_);
}

void SocketCore::bindWithFamily(uint16_t port, int family, int flags)
{
  closeConnection();
  fd_ = bindFirst(callGetaddrinfo(std::nullopt, port, family, sockType_, flags), sockType_);
}

// Starts a connection to the first address that accepts the attempt and returns without waiting
// for it to finish. The caller waits for writability and then asks getSocketError() for the
// outcome; an address that fails only at that stage is not followed by the next one here.
void SocketCore::establishConnection(const std::string& host, uint16_t port, bool tcpNodelay)
{
  closeConnection();
  const AddressLookup lookup =
      callGetaddrinfo(host, port, socketSettings().protocolFamily, sockType_);
  if (lookup.error != nullptr) {
    throw DlAbortEx(
        fmt(_("Failed to resolve the hostname %s, cause: %s"), host.c_str(), lookup.error));
  }
  std::string error;
  for (const SockAddr& address : lookup.addresses) {
    fd_ = openSocket(address.family(), sockType_ | SOCK_NONBLOCK, 0, sockType_ == SOCK_STREAM);
    if (fd_ && bindOutgoing(fd_)) {
      if (tcpNodelay) {
        setTcpNodelay(true);
      }
      // EINPROGRESS means that the handshake is under way on the non-blocking socket, which is
      // success at this point.
      if (connect(fd_.get(), &address.su.sa, address.length) == 0 || errno == EINPROGRESS) {
        return;
      }
    }
    // Read before reset(), since closing the descriptor may change errno.
    error = lastError();
    fd_.reset();
  }
  throw DlAbortEx(
      fmt(_("Failed to connect to the host %s, cause: %s"), host.c_str(), error.c_str()));
}

void SocketCore::beginListen()
{
  if (listen(fd_.get(), LISTEN_BACKLOG) != 0) {
    throw DlAbortEx(fmt(_("Failed to listen to a socket, cause: %s"), lastError().c_str()));
  }
  // Keeps a later accept from blocking if the waiting connection has gone by then.
  setNonBlockingMode();
}

std::shared_ptr<SocketCore> SocketCore::acceptConnection() const
{
  UniqueFd fd(retryOnEintr(
      [this] { return accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }));
  if (!fd) {
    // Saved because building the message may change errno; the exception carries the number as
    // well as the text.
    const int errNum = errno;
    throw DlAbortEx(errNum, fmt(_("Failed to accept a peer connection, cause: %s"),
                                util::safeStrerror(errNum).c_str()));
  }
  applySocketBufferSize(fd);
  return std::make_shared<SocketCore>(std::move(fd), sockType_);
}

// The TLS session goes first, while the descriptor under it is still open. On a socket that is
// already closed this does nothing, so the methods that open a socket can call it unconditionally.
void SocketCore::closeConnection() noexcept
{
  if (tlsSession_) {
    tlsSession_->closeConnection();
    tlsSession_.reset();
  }
  secured_ = false;
  if (fd_) {
    shutdown(fd_.get(), SHUT_WR);
    fd_.reset();
  }
}

// Reading SO_ERROR also clears it, so a second call may return "" for the same failure.
std::string SocketCore::getSocketError() const
{
  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    throw DlAbortEx(fmt("Failed to get socket error: %s", lastError().c_str()));
  }
  return error == 0 ? std::string() : util::safeStrerror(error);
}

Endpoint SocketCore::getAddrInfo() const
{
  return getSockAddr().toEndpoint();
}

SockAddr SocketCore::getSockAddr() const
{
  return queryAddress(fd_, getsockname);
}

int SocketCore::getAddressFamily() const
{
  return getSockAddr().family();
}

Endpoint SocketCore::getPeerInfo() const
{
  return queryAddress(fd_, getpeername).toEndpoint();
}

// poll() counts in milliseconds, so 2 s becomes 2000 on the way to isReady(), and 0 makes this a
// check without waiting.
bool SocketCore::isReadable(std::chrono::seconds timeout) const
{
  if (const std::optional<bool> ready = isReady(fd_, POLLIN, timeout)) {
    return *ready;
  }
  throw DlRetryEx(
      fmt(_("Failed to check whether the socket is readable, cause: %s"), lastError().c_str()));
}

bool SocketCore::isWritable(std::chrono::seconds timeout) const
{
  if (const std::optional<bool> ready = isReady(fd_, POLLOUT, timeout)) {
    return *ready;
  }
  throw DlRetryEx(
      fmt(_("Failed to check whether the socket is writable, cause: %s"), lastError().c_str()));
}

void SocketCore::setNonBlockingMode() noexcept
{
  setNonBlocking(fd_, true);
}

void SocketCore::setBlockingMode() noexcept
{
  setNonBlocking(fd_, false);
}

void SocketCore::setTcpNodelay(bool enabled)
{
  setSockOpt<int>(IPPROTO_TCP, TCP_NODELAY, enabled ? 1 : 0);
}

// Needs an open socket, because the family that picks the option comes from the descriptor. A
// value of 0 changes nothing, and a recoverable failure is only logged, so the connection goes on
// without the marking.
void SocketCore::applyIpDscp()
{
  const int value = socketSettings().ipDscp;
  if (value == 0) {
    return;
  }
  try {
    if (getAddressFamily() == AF_INET) {
      setSockOpt(IPPROTO_IP, IP_TOS, value);
    } else {
      setSockOpt(IPPROTO_IPV6, IPV6_TCLASS, value);
    }
  } catch (const RecoverableException& e) {
    KV_LOG_INFO_EX(e, "Applying DSCP value failed");
  }
}

void SocketCore::setMulticastInterface(std::string_view localAddress)
{
  setSockOpt(IPPROTO_IP, IP_MULTICAST_IF, toLocalIPv4Address(localAddress));
}

// `group` must be numeric IPv4 text, or toIPv4Address() throws; an empty `localAddress` lets the
// system choose the interface.
void SocketCore::joinMulticastGroup(std::string_view group, std::string_view localAddress)
{
  setSockOpt(IPPROTO_IP, IP_ADD_MEMBERSHIP,
             ip_mreq{toIPv4Address(group), toLocalIPv4Address(localAddress)});
}

void SocketCore::setMulticastTtl(uint8_t ttl)
{
  setSockOpt(IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}

void SocketCore::setMulticastLoop(bool enabled)
{
  setSockOpt<uint8_t>(IPPROTO_IP, IP_MULTICAST_LOOP, enabled ? 1 : 0);
}

} // namespace korvo
