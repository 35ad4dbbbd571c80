#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/time/Timer.h"
#include "core/uri/uri.h"

namespace korvo {

class PeerStat;

/// One URI while a connection fetches it, or a proxy server.
class Request {
public:
  static constexpr std::string_view METHOD_GET = "GET";
  static constexpr std::string_view METHOD_HEAD = "HEAD";
  /// The file name for a URI that names no file.
  static constexpr std::string_view DEFAULT_FILE = "index.html";
  static constexpr int MAX_REDIRECT = 20;

  Request();

  /// These three return false, and keep the parsed parts as they were, when the URI does not parse.
  bool setUri(std::string uri);
  /// Goes back to the URI as first given and forgets the connected endpoint.
  bool resetUri();
  /// Follows a redirect to a possibly relative location. A failure counts as a redirect too.
  bool redirectUri(std::string_view location);

  /// The URI as first given. May hold a password: mask it before showing it.
  [[nodiscard]] const std::string& getUri() const noexcept { return uri_; }
  /// The URI after redirects, without fragment. May hold a password too.
  [[nodiscard]] const std::string& getCurrentUri() const noexcept { return currentUri_; }

  // The parts of the current URI.

  [[nodiscard]] const std::string& getProtocol() const noexcept { return uriStruct_.protocol; }
  [[nodiscard]] const std::string& getHost() const noexcept { return uriStruct_.host; }
  /// The host, in square brackets when it is an IPv6 literal.
  [[nodiscard]] std::string getURIHost() const;
  [[nodiscard]] uint16_t getPort() const noexcept { return uriStruct_.port; }
  [[nodiscard]] const std::string& getDir() const noexcept { return uriStruct_.dir; }
  [[nodiscard]] const std::string& getFile() const noexcept { return uriStruct_.file; }
  [[nodiscard]] const std::string& getQuery() const noexcept { return uriStruct_.query; }
  [[nodiscard]] const std::string& getUsername() const noexcept { return uriStruct_.username; }
  [[nodiscard]] const std::string& getPassword() const noexcept { return uriStruct_.password; }
  [[nodiscard]] bool hasPassword() const noexcept { return uriStruct_.hasPassword; }
  [[nodiscard]] bool isIPv6LiteralAddress() const noexcept { return uriStruct_.ipv6Literal; }

  [[nodiscard]] const std::string& getReferer() const noexcept { return referer_; }
  /// Drops the fragment and the user information (RFC 9110, 10.1.3).
  void setReferer(std::string_view uri);
  [[nodiscard]] const std::string& getMethod() const noexcept { return method_; }
  void setMethod(std::string_view method) { method_ = method; }

  [[nodiscard]] int getTryCount() const noexcept { return tryCount_; }
  void addTryCount() noexcept { ++tryCount_; }
  [[nodiscard]] int getRedirectCount() const noexcept { return redirectCount_; }
  void resetRedirectCount() noexcept { redirectCount_ = 0; }

  /// Whether the server may keep the connection open. True again after every change of URI.
  [[nodiscard]] bool supportsPersistentConnection() const noexcept { return persistent_; }
  void supportsPersistentConnection(bool supported) noexcept { persistent_ = supported; }
  void setKeepAliveHint(bool wanted) noexcept { keepAliveHint_ = wanted; }
  [[nodiscard]] bool isKeepAliveEnabled() const noexcept { return persistent_ && keepAliveHint_; }
  [[nodiscard]] bool isPipeliningHint() const noexcept { return pipeliningHint_; }
  void setPipeliningHint(bool wanted) noexcept { pipeliningHint_ = wanted; }
  [[nodiscard]] bool isPipeliningEnabled() const noexcept { return persistent_ && pipeliningHint_; }
  [[nodiscard]] int getMaxPipelinedRequest() const noexcept { return maxPipelinedRequest_; }
  void setMaxPipelinedRequest(int count) noexcept { maxPipelinedRequest_ = count; }

  /// Null until initPeerStat().
  [[nodiscard]] const std::shared_ptr<PeerStat>& getPeerStat() const noexcept { return peerStat_; }
  /// Starts new statistics, labelled with the host and scheme of the URI as first given.
  const std::shared_ptr<PeerStat>& initPeerStat();

  /// The user removed the URI: the request is to be dropped, not retried or pooled.
  void requestRemoval() noexcept { removalRequested_ = true; }
  [[nodiscard]] bool removalRequested() const noexcept { return removalRequested_; }

  /// The endpoint that the connection really reached: the server's, or a proxy's.
  void setConnectedAddrInfo(std::string hostname, std::string addr, uint16_t port);
  [[nodiscard]] const std::string& getConnectedHostname() const noexcept
  {
    return connectedHostname_;
  }
  [[nodiscard]] const std::string& getConnectedAddr() const noexcept { return connectedAddr_; }
  [[nodiscard]] uint16_t getConnectedPort() const noexcept { return connectedPort_; }

  /// No new connection may use the request before this time.
  [[nodiscard]] const Timer& getWakeTime() const noexcept { return wakeTime_; }
  void setWakeTime(const Timer& time) noexcept { wakeTime_ = time; }

private:
  bool parseUri(std::string_view uri);

  uri::UriStruct uriStruct_;
  std::string uri_;
  std::string currentUri_;
  std::string referer_;
  std::string method_{METHOD_GET};
  std::string connectedHostname_;
  std::string connectedAddr_;
  std::shared_ptr<PeerStat> peerStat_;
  Timer wakeTime_;
  int tryCount_ = 0;
  int redirectCount_ = 0;
  int maxPipelinedRequest_ = 1;
  uint16_t connectedPort_ = 0;
  bool persistent_ = true;
  bool keepAliveHint_ = false;
  bool pipeliningHint_ = false;
  bool removalRequested_ = false;
};

} // namespace korvo
