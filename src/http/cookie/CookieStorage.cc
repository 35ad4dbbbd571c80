/*
 * Keeps cookies in a tree of domain labels, and beside it a set of nodes ordered by last use.
 * Storing walks down from the root and makes the missing nodes; finding takes the same walk and
 * collects matches from the nodes it passes, so a host also gets the cookies of its parent
 * domains. The set holds raw pointers, and each entry's time must equal the one stored in its
 * node, so changes to either go through updateLru and untrack.
 */
#include "http/cookie/CookieStorage.h"

#include <algorithm>
#include <ranges>

#include "core/Exception.h"
#include "core/address/address.h"
#include "core/io/BufferedFile.h"
#include "core/io/File.h"
#include "core/io/paths.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "core/text/strings.h"
#include "http/cookie/DomainNode.h"
#include "http/cookie/cookie_files.h"
#include "http/cookie/cookie_helper.h"

namespace korvo {

namespace {

constexpr size_t DOMAIN_EVICTION_TRIGGER = 2000;
constexpr size_t DOMAIN_EVICTION_DIVISOR = 10;
// The length is given because the literal's own NUL belongs to the magic; without it the view
// would end after 15 characters.
constexpr std::string_view SQLITE_MAGIC{"SQLite format 3\0", 16};

/// The top-level label first. A numeric address is a single label.
std::vector<std::string> splitDomainLabel(std::string_view domain)
{
  if (util::isNumericHost(domain)) {
    return {std::string(domain)};
  }
  auto labels = util::split(domain, '.');
  std::ranges::reverse(labels);
  return labels;
}

/// The order of RFC 6265, section 5.4.
void sortForSending(std::vector<const Cookie*>& cookies)
{
  // The depth is negated so that deeper paths sort first while creation times still ascend. Equal
  // keys keep the order of the walk, parent domains first.
  std::ranges::stable_sort(cookies, {}, [](const Cookie* cookie) {
    const auto pathDepth = std::ssize(util::splitIter(cookie->path, '/'));
    return std::pair(-pathDepth, cookie->creationTime);
  });
}

std::vector<Cookie> readDatabase(const std::string& filename)
{
  // A Chromium file fails in the first parser because it has no moz_cookies table. If the second
  // parser fails too, its exception reaches load.
  try {
    return Sqlite3MozCookieParser(filename).parse();
  } catch (const RecoverableException& e) {
    KV_LOG_INFO_EX(e, _("Exception caught"));
    KV_LOG_INFO("This does not look like Firefox3 cookie file. Retrying, assuming it is Chromium "
                "cookie file.");
    return Sqlite3ChromiumCookieParser(filename).parse();
  }
}

} // namespace

CookieStorage::CookieStorage() : rootNode_(std::make_unique<DomainNode>("", nullptr)) {}

CookieStorage::~CookieStorage() = default;

bool CookieStorage::store(Cookie cookie, int64_t now)
{
  // This has to precede the walk, since eviction can destroy nodes that the walk would be pointing
  // at. With 2000 tracked nodes, 200 are evicted.
  if (lruTracker_.size() >= DOMAIN_EVICTION_TRIGGER) {
    evictNode(lruTracker_.size() / DOMAIN_EVICTION_DIVISOR);
  }
  DomainNode* node = rootNode_.get();
  for (const std::string& label : splitDomainLabel(cookie.domain)) {
    node = &node->addNext(label);
  }
  if (!node->addCookie(std::move(cookie), now)) {
    return false;
  }
  updateLru(*node, now);
  return true;
}

bool CookieStorage::parseAndStore(std::string_view setCookie, std::string_view requestHost,
                                  std::string_view defaultPath, int64_t now)
{
  auto cookie = cookie::parse(setCookie, requestHost, defaultPath, now);
  return cookie && store(std::move(*cookie), now);
}

void CookieStorage::storeCookies(std::vector<Cookie> cookies, int64_t now)
{
  for (Cookie& cookie : cookies) {
    store(std::move(cookie), now);
  }
}

std::vector<const Cookie*> CookieStorage::criteriaFind(std::string_view requestHost,
                                                       std::string_view requestPath, int64_t now,
                                                       bool secure)
{
  std::vector<const Cookie*> found;
  // An empty tracker means that no cookie is held, as store tracks the node of each cookie it
  // keeps.
  if (requestPath.empty() || lruTracker_.empty()) {
    return found;
  }
  const std::string host = cookie::canonicalizeHost(requestHost);
  DomainNode* node = rootNode_.get();
  for (const std::string& label : splitDomainLabel(host)) {
    node = node->findNext(label);
    if (node == nullptr) {
      break;
    }
    // Nodes that merely lead to a deeper domain, as org often does, have no time and must stay out
    // of the tracker.
    if (node->getLruAccessTime()) {
      updateLru(*node, now);
    }
    for (Cookie& cookie : node->getCookies()) {
      if (cookie.match(host, requestPath, now, secure)) {
        // A full node gives up the cookie with the smallest value here.
        cookie.lastAccessTime = now;
        found.push_back(&cookie);
      }
    }
  }
  sortForSending(found);
  return found;
}

bool CookieStorage::load(const std::string& filename, int64_t now)
{
  std::string magic(SQLITE_MAGIC.size(), ' ');
  if (BufferedFile file(filename, IOFile::READ); file) {
    // A file shorter than 16 bytes shrinks the string, so it cannot equal the magic and is read as
    // text.
    magic.resize(file.read(asMutableBytes(magic)));
  } else {
    KV_LOG_ERROR("Failed to open cookie file %s", filename.c_str());
    return false;
  }
  try {
    // Parsing is complete before the first cookie is stored, so a file that fails halfway leaves
    // the jar unchanged.
    storeCookies(
        magic == SQLITE_MAGIC ? readDatabase(filename) : NsCookieParser::parse(filename, now), now);
    return true;
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, "Failed to load cookies from %s", filename.c_str());
    return false;
  }
}

bool CookieStorage::saveNsFormat(const std::string& filename) const
{
  std::string text;
  for (DomainNode* node : lruTracker_ | std::views::values) {
    for (const Cookie& cookie : node->getCookies()) {
      text.append(cookie.toNsCookieFormat()).push_back('\n');
    }
  }

  // The text goes to a temporary file first, so a failed write leaves the previous cookie file as
  // it was.
  const std::string tempName = filename + util::TEMP_SUFFIX;
  BufferedFile file(tempName, IOFile::WRITE, FileAccess::OWNER_ONLY);
  if (!file) {
    KV_LOG_ERROR("Cannot create cookie file %s", filename.c_str());
    return false;
  }
  // Closing is part of the test because buffered text may be written out only then, and fail.
  if (file.write(text) != text.size() || file.close() != 0) {
    KV_LOG_ERROR("Failed to save cookies to %s", filename.c_str());
    return false;
  }
  if (!File(tempName).renameTo(filename)) {
    KV_LOG_ERROR("Could not rename file %s as %s", tempName.c_str(), filename.c_str());
    return false;
  }
  return true;
}

size_t CookieStorage::size() const noexcept
{
  size_t count = 0;
  for (DomainNode* node : lruTracker_ | std::views::values) {
    count += node->getCookies().size();
  }
  return count;
}

void CookieStorage::updateLru(DomainNode& node, int64_t now)
{
  // The old entry must go before the time changes, since it can be found only under the old time.
  untrack(node);
  node.setLruAccessTime(now);
  lruTracker_.emplace(now, &node);
}

void CookieStorage::untrack(DomainNode& node)
{
  if (const auto time = node.getLruAccessTime()) {
    lruTracker_.erase({*time, &node});
    node.setLruAccessTime(std::nullopt);
  }
}

void CookieStorage::evictNode(size_t count)
{
  for (; count > 0 && !lruTracker_.empty(); --count) {
    DomainNode* node = lruTracker_.begin()->second;
    untrack(*node);
    node->clearCookie();
    while (node->getParent() != nullptr && node->empty() && !node->hasNext()) {
      DomainNode* const parent = node->getParent();
      // A parent reached here may still be tracked, if its cookies were deleted by expired ones.
      // Its entry must go first, or the set would keep a dangling pointer.
      untrack(*node);
      parent->removeNode(*node);
      node = parent;
    }
  }
}

} // namespace korvo
