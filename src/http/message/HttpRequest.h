#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/containers/Range.h"

namespace korvo {

class AuthConfigFactory;
class CookieStorage;
class FileEntry;
class Option;
class Request;
class Segment;

/// One HTTP request that is about to be sent: its text, and the bytes that it asks for.
class HttpRequest {
public:
  static constexpr std::string_view USER_AGENT = "korvo";

  explicit HttpRequest(std::shared_ptr<Request> request) : request_(std::move(request)) {}

  /// Asks for `segment`'s missing part of `fileEntry`, not for the whole entity.
  void setSegment(std::shared_ptr<FileEntry> fileEntry, std::shared_ptr<Segment> segment);
  /// Without pipelining, the range ends before this offset in the file. 0 leaves it open.
  void setEndOffsetLimit(int64_t offset) noexcept { endOffsetLimit_ = offset; }
  /// The proxy that the request is addressed to; null for the origin server.
  void setProxyRequest(std::shared_ptr<Request> proxy) { proxyRequest_ = std::move(proxy); }

  // What these two are given must outlive the request.
  void setCookieStorage(CookieStorage& storage) noexcept { cookieStorage_ = &storage; }
  void setAuthConfigFactory(AuthConfigFactory& factory, const Option& option) noexcept;

  void setUserAgent(std::string userAgent) { userAgent_ = std::move(userAgent); }
  void setIfModifiedSinceHeader(std::string date) { ifModifiedSince_ = std::move(date); }
  void setMetalinkAccepted(bool accepted) noexcept { acceptMetalink_ = accepted; }
  void setNoCacheRequested(bool requested) noexcept { noCache_ = requested; }
  void setGzipAccepted(bool accepted) noexcept { acceptGzip_ = accepted; }
  void setWantDigestDisabled(bool disabled) noexcept { noWantDigest_ = disabled; }
  /// Adds the user's own fields, one on each line. Each replaces the built-in fields of its name.
  void addHeader(std::string_view lines);

  /// The request's head, with the credentials and cookies that apply now.
  [[nodiscard]] std::string createRequest();
  /// The CONNECT request for the URI's host and port. A proxy must be set.
  [[nodiscard]] std::string createProxyRequest() const;

  [[nodiscard]] Request& getRequest() const noexcept { return *request_; }
  /// Null when the whole entity is asked for.
  [[nodiscard]] const Segment* getSegment() const noexcept { return segment_.get(); }
  [[nodiscard]] CookieStorage* getCookieStorage() const noexcept { return cookieStorage_; }
  [[nodiscard]] bool isGzipAccepted() const noexcept { return acceptGzip_; }
  /// Whether the last createRequest() found credentials.
  [[nodiscard]] bool authenticationUsed() const noexcept { return authenticationUsed_; }
  [[nodiscard]] bool conditionalRequest() const;

  /// In offsets of the file. An end byte or an entity length of 0 means "any".
  [[nodiscard]] Range getRange() const;
  [[nodiscard]] bool isRangeSatisfied(const Range& answer) const;

private:
  [[nodiscard]] int64_t getEndByte() const;
  [[nodiscard]] bool hasUserHeader(std::string_view prefix) const;
  [[nodiscard]] std::string getTarget(std::string_view user) const;
  // The values of fields; empty when the field is not sent.
  [[nodiscard]] std::string getAcceptValue() const;
  [[nodiscard]] std::string getHostValue() const;
  [[nodiscard]] std::string getRangeValue() const;
  [[nodiscard]] std::string getCookieValue() const;
  [[nodiscard]] std::string getProxyAuthString() const;

  std::shared_ptr<Request> request_;
  std::shared_ptr<FileEntry> fileEntry_;
  std::shared_ptr<Segment> segment_;
  std::shared_ptr<Request> proxyRequest_;
  CookieStorage* cookieStorage_ = nullptr;
  AuthConfigFactory* authConfigFactory_ = nullptr;
  const Option* option_ = nullptr;
  int64_t endOffsetLimit_ = 0;
  std::vector<std::string> userHeaders_;
  std::string userAgent_{USER_AGENT};
  std::string ifModifiedSince_;
  bool acceptMetalink_ = false;
  bool noCache_ = true;
  bool acceptGzip_ = false;
  bool noWantDigest_ = false;
  bool authenticationUsed_ = false;
};

} // namespace korvo
