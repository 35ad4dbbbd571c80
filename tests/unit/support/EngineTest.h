#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/loop/DownloadEngine.h"
#include "net/poll/PollEventPoll.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"
#include "support/TempDir.h"
#include "support/options.h"

namespace korvo::test {

/// An engine without routine commands, turned by hand.
class EngineTest : public testing::Test {
protected:
  EngineTest()
  {
    engine.setRequestGroupMan(
        std::make_unique<RequestGroupMan>(RequestGroupMan::Groups(), 1, *option));
  }

  /// Neither waits for events. Both go on while a command asks for the next turn.
  int fullTurn() { return turnWithInterval(std::chrono::hours(0)); }
  int partialTurn() { return turnWithInterval(std::chrono::hours(1000)); }

  /// An active download of one file, which is open and empty.
  RequestGroup& addDownload(int32_t pieceLength, int64_t length)
  {
    auto group = std::make_shared<RequestGroup>(GroupId::create(), option);
    auto context = std::make_shared<DownloadContext>(pieceLength, length, dir / "file");
    context->setKnowsTotalLength(length > 0);
    group->setDownloadContext(std::move(context));
    group->setRequestGroupMan(&engine.getRequestGroupMan());
    group->initPieceStorage();
    group->getPieceStorage()->getDiskAdaptor()->initAndOpenFile();
    // Keeps the end of a run from retiring the download before the test has looked at it.
    group->increaseNumCommand();
    engine.getRequestGroupMan().addRequestGroup(group);
    return *group;
  }

  TempDir dir;
  std::shared_ptr<Option> option = makeOption();
  DownloadEngine engine{std::make_unique<PollEventPoll>(), *option};

private:
  int turnWithInterval(std::chrono::hours interval)
  {
    engine.setRefreshInterval(interval);
    engine.setNoWait(true);
    return engine.run(true);
  }
};

} // namespace korvo::test
