#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/cookie/Cookie.h"

namespace korvo {

class DomainNode;

/// The engine's cookie jar: a tree with one node for each domain label, top-level labels first.
///
/// It stays bounded: a domain holds at most 50 cookies, and at 2000 domains the least recently
/// used tenth is evicted. Every `now` is in seconds since the Unix epoch.
class CookieStorage {
public:
  CookieStorage();
  ~CookieStorage();

  /// False when the cookie is not kept. An expired cookie deletes the equal one that is held.
  bool store(Cookie cookie, int64_t now);

  /// Stores the cookie of a Set-Cookie value; false when it is rejected or not kept.
  bool parseAndStore(std::string_view setCookie, std::string_view requestHost,
                     std::string_view defaultPath, int64_t now);

  /// The cookies to send with a request, deeper paths first, then older ones first.
  /// The pointers are valid until the next cookie is stored.
  [[nodiscard]] std::vector<const Cookie*> criteriaFind(std::string_view requestHost,
                                                        std::string_view requestPath, int64_t now,
                                                        bool secure);

  /// Adds the cookies of a Netscape text file, or of a Mozilla or Chromium database.
  /// A failure is logged, stores nothing and gives false.
  bool load(const std::string& filename, int64_t now);

  /// Replaces `filename` by a Netscape text file that only its owner can read.
  /// A failure is logged and gives false.
  bool saveNsFormat(const std::string& filename) const;

  [[nodiscard]] size_t size() const noexcept;

private:
  void storeCookies(std::vector<Cookie> cookies, int64_t now);
  void updateLru(DomainNode& node, int64_t now);
  void untrack(DomainNode& node);
  void evictNode(size_t count);

  std::unique_ptr<DomainNode> rootNode_;
  /// The nodes that have been given a cookie, by their last use.
  std::set<std::pair<int64_t, DomainNode*>> lruTracker_;
};

} // namespace korvo
