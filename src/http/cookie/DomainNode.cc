/*
 * Holds one label's children and cookies. The node owns its children, so removing one destroys the
 * whole branch below it, and addCookie keeps the cookies distinct and within the limit.
 */
#include "http/cookie/DomainNode.h"

#include <algorithm>

namespace korvo {

DomainNode* DomainNode::findNext(const std::string& label) const
{
  const auto child = children_.find(label);
  return child == children_.end() ? nullptr : child->second.get();
}

DomainNode& DomainNode::addNext(const std::string& label)
{
  auto& child = children_[label];
  if (!child) {
    child = std::make_unique<DomainNode>(label, this);
  }
  return *child;
}

void DomainNode::removeNode(const DomainNode& child)
{
  // Not by key: the key would die with the child in the middle of the call.
  children_.erase(children_.find(child.label_));
}

bool DomainNode::addCookie(Cookie cookie, int64_t now)
{
  const auto held = std::ranges::find(cookies_, cookie);
  if (cookie.isExpired(now)) {
    if (held != cookies_.end()) {
      cookies_.erase(held);
    }
    return false;
  }
  if (held != cookies_.end()) {
    // The replacement keeps its age, and with it its place among cookies of equal path depth when
    // they are sent.
    cookie.creationTime = held->creationTime;
    *held = std::move(cookie);
    return true;
  }

  // Expired cookies are cleared out only when the node is full, so until then it may hold some.
  if (cookies_.size() >= MAX_COOKIE_PER_DOMAIN) {
    std::erase_if(cookies_, [now](const Cookie& old) { return old.isExpired(now); });
  }
  if (cookies_.size() < MAX_COOKIE_PER_DOMAIN) {
    cookies_.push_back(std::move(cookie));
  } else {
    *std::ranges::min_element(cookies_, {}, &Cookie::lastAccessTime) = std::move(cookie);
  }
  return true;
}

} // namespace korvo
