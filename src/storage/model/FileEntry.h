#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_code.h"
#include "core/time/Timer.h"
#include "storage/uri/URIResult.h"
#include "storage/uri/URISelector.h"

namespace korvo {

class Request;
class ServerStatMan;

/// One file of a download: its place among the download's bytes, its path, and its sources.
///
///                getRequest()                   poolRequest()
///   remaining URIs ---------> requests in flight <-----------> pooled requests
///         ^            |                          getRequest()
///         | reuseUri() v
///         +------ spent URIs
class FileEntry {
public:
  /// An empty file that is not requested.
  FileEntry() = default;
  /// A requested file. The URIs are percent-encoded as by addUri().
  FileEntry(std::string path, int64_t length, int64_t offset,
            const std::vector<std::string>& uris = {});

  /// Empty until it is known.
  [[nodiscard]] const std::string& getPath() const noexcept { return path_; }
  void setPath(std::string path) { path_ = std::move(path); }
  [[nodiscard]] std::string getBasename() const;
  [[nodiscard]] std::string getDirname() const;
  [[nodiscard]] bool exists() const;

  [[nodiscard]] int64_t getLength() const noexcept { return length_; }
  void setLength(int64_t length) noexcept { length_ = length; }
  [[nodiscard]] int64_t getOffset() const noexcept { return offset_; }
  void setOffset(int64_t offset) noexcept { offset_ = offset; }
  /// One past the file's last byte.
  [[nodiscard]] int64_t getLastOffset() const noexcept { return offset_ + length_; }
  /// Turns an offset in the download into an offset in this file.
  [[nodiscard]] int64_t gtoloff(int64_t goff) const noexcept
  {
    assert(offset_ <= goff);
    return goff - offset_;
  }

  [[nodiscard]] bool isRequested() const noexcept { return requested_; }
  void setRequested(bool requested) noexcept { requested_ = requested; }
  [[nodiscard]] const std::string& getContentType() const noexcept { return contentType_; }
  void setContentType(std::string type) { contentType_ = std::move(type); }
  /// The name that a torrent or Metalink document gave, before any renaming.
  [[nodiscard]] const std::string& getOriginalName() const noexcept { return originalName_; }
  void setOriginalName(std::string name) { originalName_ = std::move(name); }
  /// The path relative to the download directory.
  [[nodiscard]] const std::string& getSuffixPath() const noexcept { return suffixPath_; }
  void setSuffixPath(std::string path) { suffixPath_ = std::move(path); }
  [[nodiscard]] int getMaxConnectionPerServer() const noexcept { return maxConnectionPerServer_; }
  void setMaxConnectionPerServer(int count) noexcept { maxConnectionPerServer_ = count; }
  /// Whether a host's other URIs are dropped after its first response.
  [[nodiscard]] bool isUniqueProtocol() const noexcept { return uniqueProtocol_; }
  void setUniqueProtocol(bool unique) noexcept { uniqueProtocol_ = unique; }

  // URIs.

  [[nodiscard]] UriList& getRemainingUris() noexcept { return uris_; }
  [[nodiscard]] const UriList& getRemainingUris() const noexcept { return uris_; }
  [[nodiscard]] const UriList& getSpentUris() const noexcept { return spentUris_; }
  /// The spent URIs, then the remaining ones.
  [[nodiscard]] std::vector<std::string> getUris() const;

  /// Percent-encodes what must not appear in a URI. False when the result is no URI.
  bool addUri(std::string_view uri);
  /// As addUri(); a position past the end appends.
  bool insertUri(std::string_view uri, size_t position);
  /// Replaces the remaining URIs and returns how many were accepted.
  size_t setUris(const std::vector<std::string>& uris);
  /// Withdraws one occurrence, a spent one first, along with a request made from it.
  bool removeUri(std::string_view uri);
  /// Erases every remaining occurrence.
  void removeIdenticalURI(std::string_view uri);
  void removeURIWhoseHostnameIs(std::string_view host);
  /// Makes the spent URIs available again, except those that failed or name an ignored host.
  void reuseUri(const std::vector<std::string>& ignoredHosts);

  void addURIResult(std::string uri, error_code::Value result);
  [[nodiscard]] const std::vector<URIResult>& getURIResults() const noexcept { return uriResults_; }
  /// Takes the records with this result out, oldest first.
  std::vector<URIResult> extractURIResult(error_code::Value result);

  // Requests.

  /// The request for a new connection, now in flight: the fastest pooled one that is awake, else a
  /// new one, else a pooled one that still sleeps. Null when no URI can be used now.
  /// A `referer` of "*" stands for the request's own URI.
  [[nodiscard]] std::shared_ptr<Request> getRequest(URISelector& selector, bool uriReuse,
                                                    const UsedHosts& usedHosts,
                                                    std::string_view referer = {},
                                                    std::string_view method = "GET");
  /// A pooled request that is clearly faster than `base`, now in flight, or null.
  [[nodiscard]] std::shared_ptr<Request> findFasterRequest(const Request& base);
  /// A new request to an unused server known to be clearly faster than `base`, or null.
  [[nodiscard]] std::shared_ptr<Request> findFasterRequest(const Request& base,
                                                           const UsedHosts& usedHosts,
                                                           const ServerStatMan& serverStatMan);
  /// Takes the request out of flight and keeps it for reuse, unless its URI was removed.
  void poolRequest(std::shared_ptr<Request> request);
  /// Takes the request out of flight; false when it was not in flight.
  bool removeRequest(const std::shared_ptr<Request>& request);
  /// Puts the URIs of all requests at the front of the remaining URIs.
  void putBackRequest();
  /// Forgets all requests.
  void releaseRuntimeResource();

  [[nodiscard]] const std::vector<std::shared_ptr<Request>>& getInFlightRequests() const noexcept
  {
    return inFlightRequests_;
  }
  [[nodiscard]] size_t countInFlightRequest() const noexcept { return inFlightRequests_.size(); }
  [[nodiscard]] size_t countPooledRequest() const noexcept { return requestPool_.size(); }
  /// No remaining URI and no request.
  [[nodiscard]] bool emptyRequestUri() const noexcept;

  bool operator<(const FileEntry& other) const noexcept { return offset_ < other.offset_; }

private:
  struct PooledRequest {
    std::shared_ptr<Request> request;
    std::optional<int64_t> speed; ///< As it was when the request was pooled.
  };
  using Pool = std::vector<PooledRequest>;

  std::shared_ptr<Request> getRequestWithInFlightHosts(URISelector& selector, bool uriReuse,
                                                       const UsedHosts& usedHosts,
                                                       const std::vector<std::string>& hosts);
  std::shared_ptr<Request> startRequest(std::shared_ptr<Request> request);
  void storePool(std::shared_ptr<Request> request);
  std::shared_ptr<Request> takeFromPool(Pool::iterator pooled);
  [[nodiscard]] std::vector<std::string> getInFlightHosts() const;
  [[nodiscard]] bool mayReplaceRequest() const;

  int64_t length_ = 0;
  int64_t offset_ = 0;
  UriList uris_;
  UriList spentUris_;
  std::vector<URIResult> uriResults_;
  Pool requestPool_; ///< Fastest first.
  std::vector<std::shared_ptr<Request>> inFlightRequests_;
  std::string path_;
  std::string contentType_;
  std::string originalName_;
  std::string suffixPath_;
  Timer lastFasterReplace_;
  int maxConnectionPerServer_ = 1;
  bool requested_ = false;
  bool uniqueProtocol_ = false;
};

using FileEntries = std::vector<std::shared_ptr<FileEntry>>;

} // namespace korvo
