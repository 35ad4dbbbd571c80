#pragma once

#include <memory>

#include "engine/group/Dependency.h"

namespace korvo {

class RequestGroup;

/// Makes a Metalink download wait for the download of its torrent, and then turns it into that
/// torrent, with its own paths and with its mirrors as web seeds. If anything about the torrent
/// fails, the download starts as it is.
class BtDependency final : public Dependency {
public:
  /// `dependant` owns the dependency; `dependee` fetches a torrent file or a magnet's metadata.
  BtDependency(RequestGroup& dependant, std::shared_ptr<RequestGroup> dependee);

  bool resolve() override;

private:
  RequestGroup& dependant_;
  /// Null once decided.
  std::shared_ptr<RequestGroup> dependee_;
};

} // namespace korvo
