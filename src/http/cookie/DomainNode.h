#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/cookie/Cookie.h"

namespace korvo {

/// One label in the cookie jar's tree, with the cookies of the domain that ends there.
class DomainNode {
public:
  static constexpr size_t MAX_COOKIE_PER_DOMAIN = 50;

  DomainNode(std::string label, DomainNode* parent) : label_(std::move(label)), parent_(parent) {}

  /// Null for the root.
  [[nodiscard]] DomainNode* getParent() const noexcept { return parent_; }
  /// The child with that label, or null.
  [[nodiscard]] DomainNode* findNext(const std::string& label) const;
  /// The child with that label, made if need be.
  DomainNode& addNext(const std::string& label);
  /// Destroys `child`.
  void removeNode(const DomainNode& child);
  [[nodiscard]] bool hasNext() const noexcept { return !children_.empty(); }

  /// False when the cookie has expired; it then takes an equal one with it. A full node makes room
  /// by dropping what has expired, or else its least recently used cookie.
  bool addCookie(Cookie cookie, int64_t now);
  void clearCookie() noexcept { cookies_.clear(); }
  [[nodiscard]] std::span<Cookie> getCookies() noexcept { return cookies_; }
  [[nodiscard]] bool empty() const noexcept { return cookies_.empty(); }

  /// The time under which the jar's LRU tracker lists the node, if it does.
  [[nodiscard]] std::optional<int64_t> getLruAccessTime() const noexcept { return lruAccessTime_; }
  void setLruAccessTime(std::optional<int64_t> time) noexcept { lruAccessTime_ = time; }

private:
  std::string label_;
  DomainNode* parent_;
  std::optional<int64_t> lruAccessTime_;
  std::vector<Cookie> cookies_;
  std::unordered_map<std::string, std::unique_ptr<DomainNode>> children_;
};

} // namespace korvo
