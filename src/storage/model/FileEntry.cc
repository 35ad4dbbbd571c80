/*
 * Keeps the URIs of one file and the requests made from them. A URI waits in uris_ until it is
 * picked; starting its request records it in spentUris_ and puts the request in flight.
 * poolRequest() moves a request from there to the pool, and getRequest() prefers a pooled request
 * that is due over a new one. The two findFasterRequest() overloads look for a substitute for a
 * slow request and share one timestamp that spaces replacements. Before a restart,
 * putBackRequest() must run ahead of releaseRuntimeResource(), which drops the requests.
 */
#include "storage/model/FileEntry.h"

#include <algorithm>
#include <set>

#include "core/io/File.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "storage/stat/PeerStat.h"
#include "storage/uri/Request.h"
#include "storage/uri/ServerStatMan.h"
#include "storage/uri/servers.h"

namespace korvo {

namespace {

/// How long a connection runs before its speed means something, and so the least time between two
/// replacements.
constexpr std::chrono::seconds STARTUP_IDLE_TIME{10};

// Repeated hosts are kept, because callers count them against the limit of connections per server.
void addHostOf(const Request& request, std::vector<std::string>& hosts)
{
  if (const auto server = serverOf(request.getUri())) {
    hosts.emplace_back(server->host);
  }
}

bool eraseFirst(UriList& uris, std::string_view uri)
{
  const auto found = std::ranges::find(uris, uri);
  if (found == uris.end()) {
    return false;
  }
  uris.erase(found);
  return true;
}

} // namespace

FileEntry::FileEntry(std::string path, int64_t length, int64_t offset,
                     const std::vector<std::string>& uris)
    : length_(length), offset_(offset), path_(std::move(path)), lastFasterReplace_(Timer::zero()),
      requested_(true)
{
  // The URIs are encoded but not parsed here; one that Request::setUri() rejects is dropped when
  // it is selected.
  uris_.reserve(uris.size());
  for (const auto& uri : uris) {
    uris_.push_back(util::percentEncodeMini(uri));
  }
}

std::string FileEntry::getBasename() const
{
  return File(path_).getBasename();
}

std::string FileEntry::getDirname() const
{
  return File(path_).getDirname();
}

bool FileEntry::exists() const
{
  return File(path_).exists();
}

// URIs.

std::vector<std::string> FileEntry::getUris() const
{
  std::vector<std::string> uris = spentUris_;
  uris.insert(uris.end(), uris_.begin(), uris_.end());
  return uris;
}

bool FileEntry::addUri(std::string_view uri)
{
  return insertUri(uri, uris_.size());
}

bool FileEntry::insertUri(std::string_view uri, size_t position)
{
  std::string encoded = util::percentEncodeMini(uri);
  if (!uri_split(encoded)) {
    return false;
  }
  uris_.insert(uris_.begin() + static_cast<ptrdiff_t>(std::min(position, uris_.size())),
               std::move(encoded));
  return true;
}

size_t FileEntry::setUris(const std::vector<std::string>& uris)
{
  uris_.clear();
  for (const auto& uri : uris) {
    addUri(uri);
  }
  return uris_.size();
}

bool FileEntry::removeUri(std::string_view uri)
{
  // A spent URI may belong to a request, which must go too. One in flight is only marked, and
  // poolRequest() later drops it instead of pooling it; one in the pool is erased at once.
  // Requests already marked are passed over, so removing a URI that was spent twice can reach both
  // requests.
  if (!eraseFirst(spentUris_, uri)) {
    return eraseFirst(uris_, uri);
  }
  const auto matches = [&](const std::shared_ptr<Request>& request) {
    return !request->removalRequested() && request->getUri() == uri;
  };
  if (const auto inFlight = std::ranges::find_if(inFlightRequests_, matches);
      inFlight != inFlightRequests_.end()) {
    (*inFlight)->requestRemoval();
  } else if (const auto pooled =
                 std::ranges::find_if(requestPool_, matches, &PooledRequest::request);
             pooled != requestPool_.end()) {
    pooled->request->requestRemoval();
    requestPool_.erase(pooled);
  }
  return true;
}

void FileEntry::removeIdenticalURI(std::string_view uri)
{
  // The copy matters if the argument is a view of an element of uris_: erasing shifts the elements
  // and would change the text being compared.
  std::erase(uris_, std::string(uri));
}

void FileEntry::removeURIWhoseHostnameIs(std::string_view host)
{
  // A URI that cannot be parsed goes as well, since it has no host to compare.
  const size_t removed = std::erase_if(uris_, [&](const std::string& uri) {
    const auto server = serverOf(uri);
    return !server || server->host == host;
  });
  KV_LOG_DEBUG("Removed %lu duplicate hostname URIs for path=%s", removed, path_.c_str());
}

void FileEntry::reuseUri(const std::vector<std::string>& ignoredHosts)
{
  for (const auto& host : ignoredHosts) {
    KV_LOG_DEBUG("ignore host=%s", host.c_str());
  }
  // The sets hold views into uriResults_ and spentUris_, so neither may change below. A URI spent
  // twice comes back once, and one with a recorded result does not come back, whatever the code.
  std::set<std::string_view> failed;
  for (const auto& result : uriResults_) {
    failed.insert(result.getURI());
  }
  std::set<std::string_view> reusable(spentUris_.begin(), spentUris_.end());
  for (const std::string_view uri : failed) {
    KV_LOG_DEBUG("error URI=%s", uri::maskPassword(uri).c_str());
    reusable.erase(uri);
  }
  std::erase_if(reusable, [&](std::string_view uri) {
    const auto server = serverOf(uri);
    return !server || std::ranges::find(ignoredHosts, server->host) != ignoredHosts.end();
  });

  KV_LOG_DEBUG("Found %u reusable URIs", static_cast<unsigned>(reusable.size()));
  for (const std::string_view uri : reusable) {
    KV_LOG_DEBUG("URI=%s", uri::maskPassword(uri).c_str());
    uris_.emplace_back(uri);
  }
}

void FileEntry::addURIResult(std::string uri, error_code::Value result)
{
  uriResults_.emplace_back(std::move(uri), result);
}

// Extracted results are gone from the entry, so reuseUri() no longer counts them as failures.
std::vector<URIResult> FileEntry::extractURIResult(error_code::Value result)
{
  const auto matches = [=](const URIResult& record) { return record.getResult() == result; };
  std::vector<URIResult> extracted;
  std::ranges::copy_if(uriResults_, std::back_inserter(extracted), matches);
  std::erase_if(uriResults_, matches);
  return extracted;
}

// Requests.

std::vector<std::string> FileEntry::getInFlightHosts() const
{
  std::vector<std::string> hosts;
  for (const auto& request : inFlightRequests_) {
    addHostOf(*request, hosts);
  }
  return hosts;
}

std::shared_ptr<Request> FileEntry::getRequest(URISelector& selector, bool uriReuse,
                                               const UsedHosts& usedHosts, std::string_view referer,
                                               std::string_view method)
{
  // The pool runs from fast to slow, so this finds the fastest request whose wait is over.
  auto pooled = std::ranges::find_if(requestPool_, [](const PooledRequest& entry) {
    return entry.request->getWakeTime() <= global::wallclock();
  });
  if (pooled == requestPool_.end()) {
    std::vector<std::string> hosts = getInFlightHosts();
    for (const PooledRequest& entry : requestPool_) {
      addHostOf(*entry.request, hosts);
    }
    auto request = getRequestWithInFlightHosts(selector, uriReuse, usedHosts, hosts);
    // No pooled request is due. Without a usable new one, the first is handed out although its
    // wake time lies ahead.
    pooled = requestPool_.begin();
    if (request && pooled != requestPool_.end() && request->getUri() == pooled->request->getUri()) {
      // A new request would get round the wait that this URI was given.
      uris_.insert(uris_.begin(), request->getUri());
    } else if (request) {
      request->setReferer(referer == "*" ? request->getUri() : util::percentEncodeMini(referer));
      request->setMethod(method);
      return startRequest(std::move(request));
    } else if (pooled == requestPool_.end()) {
      return nullptr;
    }
  }
  KV_LOG_DEBUG("Picked up from pool: %s", uri::maskPassword(pooled->request->getUri()).c_str());
  return takeFromPool(pooled);
}

/// Makes a request, not yet in flight, of a URI whose host has a connection to spare.
std::shared_ptr<Request>
FileEntry::getRequestWithInFlightHosts(URISelector& selector, bool uriReuse,
                                       const UsedHosts& usedHosts,
                                       const std::vector<std::string>& hosts)
{
  std::shared_ptr<Request> result;
  UriList pending;
  std::vector<std::string> busyHosts;
  // Each URI must leave uris_ when select() returns it, or a busy host would come up again without
  // end. URIs of busy hosts are set aside and afterwards return to the front in the same order;
  // invalid ones are dropped. With a limit of 2, a host that appears twice in `hosts` is busy.
  while (!result) {
    std::string uri = selector.select(*this, usedHosts);
    if (uri.empty()) {
      break;
    }
    auto request = std::make_shared<Request>();
    if (!request->setUri(std::move(uri))) {
      continue;
    }
    if (std::ranges::count(hosts, request->getHost()) < maxConnectionPerServer_) {
      result = std::move(request);
    } else {
      pending.push_back(request->getUri());
      busyHosts.push_back(request->getHost());
    }
  }
  uris_.insert(uris_.begin(), pending.begin(), pending.end());

  // Equal sizes mean that only URIs of busy hosts are left. Spent URIs are then brought back,
  // except those of the busy hosts, and the second round runs without reuse, so this recurses at
  // most once.
  if (!result && uriReuse && uris_.size() == pending.size()) {
    reuseUri(busyHosts);
    return getRequestWithInFlightHosts(selector, false, usedHosts, hosts);
  }
  return result;
}

std::shared_ptr<Request> FileEntry::startRequest(std::shared_ptr<Request> request)
{
  // Recorded at the start, since removeUri() looks here to learn whether a URI may have a request.
  spentUris_.push_back(request->getUri());
  return inFlightRequests_.emplace_back(std::move(request));
}

std::shared_ptr<Request> FileEntry::takeFromPool(Pool::iterator pooled)
{
  inFlightRequests_.push_back(std::move(pooled->request));
  requestPool_.erase(pooled);
  return inFlightRequests_.back();
}

bool FileEntry::mayReplaceRequest() const
{
  return lastFasterReplace_.elapsed() >= STARTUP_IDLE_TIME;
}

std::shared_ptr<Request> FileEntry::findFasterRequest(const Request& base)
{
  // An unmeasured front means that nothing in the pool has a speed, as such requests sort last.
  if (requestPool_.empty() || !mayReplaceRequest() || !requestPool_.front().speed) {
    return nullptr;
  }
  // A request younger than 10 seconds is left alone, and the pooled one must be more than 1.25
  // times as fast. Against 100, a speed of 125 gives 500 <= 500 and is refused, while 126 gives
  // 504 and is taken. If the base has no statistics, any measured front will do.
  if (const auto& stat = base.getPeerStat();
      stat && (stat->getDownloadStartTime().elapsed() < STARTUP_IDLE_TIME ||
               *requestPool_.front().speed * 4 <= stat->calculateDownloadSpeed() * 5)) {
    return nullptr;
  }
  lastFasterReplace_ = global::wallclock();
  return takeFromPool(requestPool_.begin());
}

std::shared_ptr<Request> FileEntry::findFasterRequest(const Request& base,
                                                      const UsedHosts& usedHosts,
                                                      const ServerStatMan& serverStatMan)
{
  if (!mayReplaceRequest()) {
    return nullptr;
  }
  const std::vector<std::string> hosts = getInFlightHosts();
  KV_LOG_DEBUG("Search faster server using ServerStat.");
  // The bar is 1.5 times the current speed, so 200 gives 300.
  FastestMirror fastest(base.getPeerStat() ? base.getPeerStat()->calculateDownloadSpeed() * 3 / 2
                                           : FAST_SERVER_THRESHOLD);
  for (auto uri = uris_.cbegin(); uri != uris_.cend() && !fastest.hasSeenEnough(); ++uri) {
    const auto server = serverOf(*uri);
    if (!server) {
      continue;
    }
    if (std::ranges::count(hosts, server->host) >= maxConnectionPerServer_) {
      KV_LOG_DEBUG("%s has already used %d times, not considered.", uri::maskPassword(*uri).c_str(),
                   maxConnectionPerServer_);
    } else if (isUsedHost(usedHosts, server->host)) {
      KV_LOG_DEBUG("%s is in usedHosts, not considered", uri::maskPassword(*uri).c_str());
    } else if (const auto stat = serverStatMan.find(server->host, server->scheme);
               stat && stat->isOK()) {
      fastest.offer(uri, stat->getDownloadSpeed());
    }
  }

  auto request = std::make_shared<Request>();
  if (!fastest.get() || !request->setUri(**fastest.get())) {
    KV_LOG_DEBUG("No faster server found.");
    return nullptr;
  }
  KV_LOG_DEBUG("Selected %s from fastCands", uri::maskPassword(request->getUri()).c_str());
  request->setReferer(base.getReferer());
  // The candidate is an iterator into uris_, so the list must stay unchanged up to here, and
  // setUri() must have read through it before the erase.
  uris_.erase(*fastest.get());
  lastFasterReplace_ = global::wallclock();
  return startRequest(std::move(request));
}

void FileEntry::storePool(std::shared_ptr<Request> request)
{
  std::optional<int64_t> speed;
  if (const auto& stat = request->getPeerStat()) {
    speed = stat->calculateAvgDownloadSpeed();
  }
  // Of the requests that never received anything, one is kept.
  if (std::ranges::none_of(requestPool_, [&](const PooledRequest& pooled) {
        return pooled.request == request || (!pooled.speed && !speed);
      })) {
    // The order is descending, with unmeasured requests last because an empty optional compares
    // less than any value. Among equal speeds the newcomer goes last.
    requestPool_.insert(
        std::ranges::upper_bound(requestPool_, speed, std::greater(), &PooledRequest::speed),
        {std::move(request), speed});
  }
}

void FileEntry::poolRequest(std::shared_ptr<Request> request)
{
  // The request leaves the in-flight list in either case; one marked by removeUri() is not kept
  // any further.
  removeRequest(request);
  if (!request->removalRequested()) {
    storePool(std::move(request));
  }
}

bool FileEntry::removeRequest(const std::shared_ptr<Request>& request)
{
  const auto found = std::ranges::find(inFlightRequests_, request);
  if (found == inFlightRequests_.end()) {
    return false;
  }
  inFlightRequests_.erase(found);
  return true;
}

void FileEntry::putBackRequest()
{
  // Each URI goes to the front, so the last request in flight ends up first: pool A, B, in flight
  // C and waiting D give C, B, A, D. The requests themselves stay, so a second call before
  // releaseRuntimeResource() would add the URIs again.
  for (const PooledRequest& pooled : requestPool_) {
    uris_.insert(uris_.begin(), pooled.request->getUri());
  }
  for (const auto& request : inFlightRequests_) {
    uris_.insert(uris_.begin(), request->getUri());
  }
}

void FileEntry::releaseRuntimeResource()
{
  requestPool_.clear();
  inFlightRequests_.clear();
}

// Spent URIs do not count, although reuseUri() might still bring some back.
bool FileEntry::emptyRequestUri() const noexcept
{
  return uris_.empty() && inFlightRequests_.empty() && requestPool_.empty();
}

} // namespace korvo
