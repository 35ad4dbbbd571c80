/*
 * Checks the progress line of a single download, from unknown length through a running transfer to
 * completion.
 */
#include "engine/report/ConsoleStatCalc.h"

#include "core/text/ColorizedStream.h"
#include "core/text/numbers.h"
#include "support/EngineTest.h"

namespace korvo {
namespace {

class Progress : public test::EngineTest {
protected:
  ~Progress() override { global::wallclock().reset(); }

  /// Without the opening bracket and the identifier.
  static std::string readout(const RequestGroup& group)
  {
    ColorizedStream out;
    printProgress(out, group, util::abbrevSize);
    // The prefix has a fixed length, so it can be cut off without knowing the identifier.
    return out.str(false).substr(std::string_view("[#123456 ").size());
  }
};

TEST_F(Progress, ShowsOnlyWhatIsKnown)
{
  EXPECT_EQ(readout(addDownload(1_MiB, 0)), "0B/0B CN:0 DL:0B]");

  RequestGroup& group = addDownload(1_MiB, 100_MiB);
  // A quarter is done and 2 MiB arrived in 2 s, which is 1 MiB/s. The other 75 MiB thus need 75 s,
  // shown as 1m15s.
  group.getPieceStorage()->markPiecesDone(25_MiB);
  group.getDownloadContext()->updateDownload(2_MiB);
  global::wallclock().advance(std::chrono::seconds(2));
  EXPECT_EQ(readout(group), "25MiB/100MiB(25%) CN:0 DL:1.0MiB ETA:1m15s]");

  group.getPieceStorage()->markAllPiecesDone();
  EXPECT_EQ(readout(group), "100MiB/100MiB(100%) CN:0]");
}

} // namespace
} // namespace korvo
