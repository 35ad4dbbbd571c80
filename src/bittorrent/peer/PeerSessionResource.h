#pragma once

#include <set>

#include "bittorrent/extension/ExtensionMessageRegistry.h"
#include "core/time/Timer.h"
#include "storage/piece/BitfieldMan.h"
#include "storage/stat/NetStat.h"

namespace korvo {

class BtMessageDispatcher;

/// The part of a Peer that exists only while it is connected. Peer is the only way to it.
struct PeerSessionResource {
  BitfieldMan bitfield;
  std::set<size_t> peerAllowedIndexes;
  std::set<size_t> amAllowedIndexes;
  ExtensionMessageRegistry extensions;
  NetStat netStat;
  Timer lastDownloadUpdate = Timer::zero();
  Timer lastAmUnchoking = Timer::zero();
  BtMessageDispatcher* dispatcher = nullptr;
  bool amChoking = true;
  bool amInterested = false;
  bool peerChoking = true;
  bool peerInterested = false;
  bool chokingRequired = true;
  bool optUnchoking = false;
  bool snubbing = false;
  bool fastExtensionEnabled = false;
  bool extendedMessagingEnabled = false;
  bool dhtEnabled = false;
};

} // namespace korvo
