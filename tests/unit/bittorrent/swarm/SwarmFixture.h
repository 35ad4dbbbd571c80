/*
 * Builds the linked stores that swarm tests work on. The constructor loads a torrent into the
 * context, makes the piece storage from that context and then the peer storage from the piece
 * storage, so this order matters. Time is simulated by advancing the global clock.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "bittorrent/metainfo/metainfo.h"
#include "bittorrent/swarm/BtRuntime.h"
#include "bittorrent/swarm/DefaultPeerStorage.h"
#include "core/time/Timer.h"
#include "options/Option.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/DefaultPieceStorage.h"
#include "support/metainfo.h"
#include "support/options.h"

namespace korvo::test {

/// The stores of a torrent of 20 bytes, none of which is there yet.
class SwarmFixture : public testing::Test {
protected:
  SwarmFixture()
  {
    bittorrent::loadFromMemory(torrentFile(), *context_, *option_, {}, "default");
    pieces_ = std::make_shared<DefaultPieceStorage>(context_, *option_);
    peers_ = std::make_shared<DefaultPeerStorage>(pieces_);
  }

  // The clock is shared by the whole process, so time added by one test would otherwise leak into
  // the next.
  ~SwarmFixture() override { global::wallclock().reset(); }

  static void wait(std::chrono::seconds time) { global::wallclock().advance(time); }

  std::shared_ptr<Option> option_ = makeOption();
  std::shared_ptr<DownloadContext> context_ = std::make_shared<DownloadContext>();
  std::shared_ptr<BtRuntime> runtime_ = std::make_shared<BtRuntime>();
  std::shared_ptr<DefaultPieceStorage> pieces_;
  std::shared_ptr<DefaultPeerStorage> peers_;
};

} // namespace korvo::test
