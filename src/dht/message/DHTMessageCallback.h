#pragma once

#include "dht/message/DHTReplies.h"

namespace korvo {

/// How a task learns what became of one query. Exactly one of these is called, once.
class DHTMessageCallback {
public:
  virtual ~DHTMessageCallback() = default;

  virtual void visit(const DHTAnnouncePeerReplyMessage& reply) = 0;
  virtual void visit(const DHTFindNodeReplyMessage& reply) = 0;
  virtual void visit(const DHTGetPeersReplyMessage& reply) = 0;
  virtual void visit(const DHTPingReplyMessage& reply) = 0;

  /// The query to `node` could not be sent, or got no reply in time, an error or a malformed reply.
  virtual void onTimeout(const DHTNode& node) = 0;
};

/// Hands a Reply to the task's onReceived(), and every other outcome to its onTimeout().
template <typename Task, typename Reply>
class DHTTaskCallback final : public DHTMessageCallback {
public:
  explicit DHTTaskCallback(Task& task) noexcept : task_(task) {}

  void visit(const DHTAnnouncePeerReplyMessage& reply) override { deliver(reply); }
  void visit(const DHTFindNodeReplyMessage& reply) override { deliver(reply); }
  void visit(const DHTGetPeersReplyMessage& reply) override { deliver(reply); }
  void visit(const DHTPingReplyMessage& reply) override { deliver(reply); }
  void onTimeout(const DHTNode& node) override { task_.onTimeout(node); }

private:
  void deliver(const Reply& reply) { task_.onReceived(reply); }
  void deliver(const DHTResponseMessage& unexpected) { onTimeout(*unexpected.getRemoteNode()); }

  Task& task_;
};

} // namespace korvo
