#pragma once

#include <cassert>
#include <memory>
#include <string>
#include <utility>

#include "storage/model/GroupId.h"

namespace korvo {

/// The torrent file, magnet link or Metalink document that a download was made from. The session
/// file names it once in place of all the downloads it gave.
class MetadataInfo {
public:
  /// For metadata that was handed over as data and has no file of its own.
  MetadataInfo() = default;

  /// Keeps `gid` registered for as long as the record lives.
  MetadataInfo(std::shared_ptr<GroupId> gid, std::string uri)
      : gid_(std::move(gid)), uri_(std::move(uri))
  {}

  [[nodiscard]] bool hasGroupId() const noexcept { return gid_ != nullptr; }

  [[nodiscard]] kv_gid_t getGID() const noexcept
  {
    assert(gid_);
    return gid_->getNumericId();
  }

  [[nodiscard]] const std::string& getUri() const noexcept { return uri_; }

private:
  std::shared_ptr<GroupId> gid_;
  std::string uri_;
};

} // namespace korvo
