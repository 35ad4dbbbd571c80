#pragma once

#include <memory>
#include <vector>

namespace korvo {

class Command;
class DownloadEngine;
class Option;
class RequestGroup;

/// Joins a checked and allocated torrent to its swarm.
class BtSetup {
public:
  /// Appends the torrent's own commands to `commands`. Those that serve the whole session (the
  /// peer listeners, local discovery) go to the engine, unless they already run. Does nothing for
  /// a group that is not a torrent.
  ///
  /// Throws DlAbortEx when no port can be bound for incoming peers.
  static void setup(std::vector<std::unique_ptr<Command>>& commands, RequestGroup& group,
                    DownloadEngine& engine, const Option& option);
};

} // namespace korvo
