#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/containers/Range.h"
#include "core/cuid.h"
#include "http/message/HttpHeader.h"
#include "http/message/HttpRequest.h"

namespace korvo {

class Checksum;
class Option;
class StreamFilter;
class Time;

/// A mirror that a Link field offers (Metalink/HTTP, RFC 6249).
struct MetalinkHttpEntry {
  static constexpr int LOWEST_PRIORITY = 999999;

  std::string uri;
  int pri = LOWEST_PRIORITY;
  bool pref = false;
  std::string geo;

  /// The better mirror comes first.
  bool operator<(const MetalinkHttpEntry& other) const noexcept
  {
    return std::tie(other.pref, pri) < std::tie(pref, other.pri);
  }
};

/// A received response head together with the request that it answers.
///
/// Whatever needs a length throws DlAbortEx when Content-Length or Content-Range is malformed.
/// Other malformed fields count as absent.
class HttpResponse {
public:
  HttpResponse(cuid_t cuid, std::unique_ptr<HttpRequest> request,
               std::unique_ptr<HttpHeader> header)
      : cuid_(cuid), request_(std::move(request)), header_(std::move(header))
  {}

  [[nodiscard]] const HttpRequest& getHttpRequest() const noexcept { return *request_; }
  [[nodiscard]] const HttpHeader& getHttpHeader() const noexcept { return *header_; }
  [[nodiscard]] int getStatusCode() const noexcept { return header_->getStatusCode(); }

  /// Throws DlAbortEx when the status or the range does not fit the request. Error statuses (400
  /// and above) pass.
  void validateResponse() const;
  [[noreturn]] void throwUnexpectedStatus() const;

  [[nodiscard]] bool isRedirect() const;
  /// Moves the request on to the new location. Throws DlRetryEx when that is no usable URI.
  void processRedirect();

  /// From Content-Disposition, else from the URI. Not yet safe to use as a path.
  [[nodiscard]] std::string determineFilename(bool contentDispositionUtf8) const;

  /// Hands every Set-Cookie value to the request's cookie jar, which must be set.
  void retrieveCookie() const;

  /// The part of the entity that the body holds. Its entity length is 0 when that is unknown.
  [[nodiscard]] Range getRange() const;
  [[nodiscard]] int64_t getEntityLength() const { return getRange().entityLength; }
  /// False when no body follows: after HEAD, a 304, or a Content-Length of 0.
  [[nodiscard]] bool mayHaveBody() const;

  [[nodiscard]] bool isTransferEncodingSpecified() const noexcept;
  /// Whether the content coding is one that can be inflated.
  [[nodiscard]] bool isContentCompressed() const noexcept;
  /// Null without a transfer coding. Throws DlAbortEx for any but "chunked".
  [[nodiscard]] std::unique_ptr<StreamFilter> getTransferEncodingStreamFilter() const;
  /// Ready for use. Null without a content coding, and for one that is not supported.
  [[nodiscard]] std::unique_ptr<StreamFilter> getContentEncodingStreamFilter() const;

  /// The media type without its parameters.
  [[nodiscard]] std::string getContentType() const;
  [[nodiscard]] Time getLastModifiedTime() const;
  [[nodiscard]] bool supportsPersistentConnection() const { return header_->isKeepAlive(); }

  /// The mirrors of the Link fields, best first; those in a "metalink-location" are preferred.
  [[nodiscard]] std::vector<MetalinkHttpEntry> getMetalinKHttpEntries(const Option& option) const;
  /// The checksums of the Digest fields (RFC 3230), strongest first. An algorithm for which the
  /// fields contradict each other is left out.
  [[nodiscard]] std::vector<Checksum> getDigest() const;

private:
  [[nodiscard]] bool answersRequestedRange() const;

  cuid_t cuid_;
  std::unique_ptr<HttpRequest> request_;
  std::unique_ptr<HttpHeader> header_;
};

} // namespace korvo
