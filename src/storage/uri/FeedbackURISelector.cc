/*
 * Picks a download URI by weighing what is known of each server against the hosts already in use,
 * and takes it out of the file's remaining list. select() tries selectFaster(), which passes over
 * used hosts and hosts in error, and turns to selectRarer() only when that finds nothing. Both
 * return iterators into the same list, so the list must not change until select() has copied the
 * choice.
 */
#include "storage/uri/FeedbackURISelector.h"

#include <algorithm>

#include "core/log/log.h"
#include "core/uri/uri.h"
#include "storage/model/FileEntry.h"
#include "storage/uri/ServerStatMan.h"
#include "storage/uri/servers.h"

namespace korvo {

FeedbackURISelector::FeedbackURISelector(std::shared_ptr<ServerStatMan> serverStatMan)
    : serverStatMan_(std::move(serverStatMan))
{}

std::string FeedbackURISelector::select(FileEntry& fileEntry, const UsedHosts& usedHosts)
{
  for (const auto& [count, host] : usedHosts) {
    KV_LOG_DEBUG("UsedHost=%lu, %s", count, host.c_str());
  }
  UriList& uris = fileEntry.getRemainingUris();
  if (uris.empty()) {
    return {};
  }
  auto choice = selectFaster(uris, usedHosts);
  if (choice == uris.end()) {
    KV_LOG_DEBUG("No URI returned from selectFaster()");
    choice = selectRarer(uris, usedHosts);
  }
  // Copied before the erase, which invalidates the iterator.
  std::string uri = *choice;
  uris.erase(choice);
  KV_LOG_DEBUG("FeedbackURISelector selected %s", uri::maskPassword(uri).c_str());
  return uri;
}

UriList::const_iterator FeedbackURISelector::selectFaster(const UriList& uris,
                                                          const UsedHosts& usedHosts) const
{
  FastestMirror fastest(FAST_SERVER_THRESHOLD);
  auto firstUsable = uris.end();
  for (auto uri = uris.begin(); uri != uris.end() && !fastest.hasSeenEnough(); ++uri) {
    const auto server = serverOf(*uri);
    if (!server) {
      continue;
    }
    if (isUsedHost(usedHosts, server->host)) {
      KV_LOG_DEBUG("%s is in usedHosts, not considered", uri::maskPassword(*uri).c_str());
    } else if (const auto stat = serverStatMan_->find(server->host, server->scheme);
               !stat || stat->isOK()) {
      fastest.offer(uri, stat ? stat->getDownloadSpeed() : 0);
      // The end iterator compares greater than any element's, so the first usable URI replaces it
      // and later ones never do.
      firstUsable = std::min(firstUsable, uri);
    }
  }
  if (fastest.get()) {
    KV_LOG_DEBUG("Selected from fastCands");
    return *fastest.get();
  }
  if (firstUsable != uris.end()) {
    KV_LOG_DEBUG("Selected from normCands");
  }
  return firstUsable;
}

UriList::const_iterator FeedbackURISelector::selectRarer(const UriList& uris,
                                                         const UsedHosts& usedHosts) const
{
  // The fallback when no URI matches a used host, whatever that first server's status. The list
  // must not be empty, which select() has checked.
  auto choice = uris.begin();
  auto rarest = usedHosts.end();
  for (auto uri = uris.begin(); uri != uris.end(); ++uri) {
    const auto server = serverOf(*uri);
    if (!server) {
      continue;
    }
    if (const auto stat = serverStatMan_->find(server->host, server->scheme);
        stat && stat->isError()) {
      KV_LOG_DEBUG("Error not considered: %s", uri::maskPassword(*uri).c_str());
    } else if (const auto used = std::ranges::find(usedHosts.begin(), rarest, server->host,
                                                   &UsedHosts::value_type::second);
               used != rarest) {
      rarest = used;
      choice = uri;
    }
  }
  return choice;
}

} // namespace korvo
