#pragma once

#include "dht/routing/DHTNode.h"

// The file that keeps a routing table between sessions: a header, then one record for each node.
// Both are 56 bytes long. Integers are big-endian, and what is not shown is zero.
//
//            0                         8           24         48
//   header   | B7 C4 02 00 00 00 00 03 | time (8)  | local ID | number of records (4) |
//
//            0                         8                      32
//   record   | length of the address   | compact address      | node ID |
//
// Version 2, which is only read, has 02 for the 03 and a time of 4 bytes.

namespace korvo {

class DHTRoutingTableSerializer {
public:
  explicit DHTRoutingTableSerializer(int family) noexcept : family_(family) {}

  void setLocalNode(const DHTNode& node) noexcept { localID_ = node.getID(); }
  void setNodes(DHTNodes nodes) noexcept { nodes_ = std::move(nodes); }

  /// Replaces the file as a whole, or throws DlAbortEx and leaves it as it was.
  void serialize(const std::string& path) const;

private:
  int family_;
  DHTID localID_{};
  DHTNodes nodes_;
};

class DHTRoutingTableDeserializer {
public:
  explicit DHTRoutingTableDeserializer(int family) noexcept : family_(family) {}

  /// Records of the other family and those without an address are skipped. Throws DlAbortEx for a
  /// file that is missing or damaged, and then keeps nothing of it.
  void deserialize(const std::string& path);

  /// Empty until a file was read.
  [[nodiscard]] const std::shared_ptr<DHTNode>& getLocalNode() const noexcept { return localNode_; }
  [[nodiscard]] const DHTNodes& getNodes() const noexcept { return nodes_; }

private:
  int family_;
  std::shared_ptr<DHTNode> localNode_;
  DHTNodes nodes_;
};

} // namespace korvo
