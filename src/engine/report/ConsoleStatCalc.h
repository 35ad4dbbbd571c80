#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/time/Timer.h"
#include "engine/report/StatCalc.h"

namespace korvo {

class ColorizedStream;
class RequestGroup;
struct TransferStat;

/// Writes a number of bytes, without the "B".
using SizeFormatter = std::string (*)(int64_t size);

/// "[#2089b0 400KiB/33MiB(1%) CN:1 DL:115KiB ETA:4m51s]"
void printProgress(ColorizedStream& out, const RequestGroup& group, SizeFormatter formatSize);

/// "400KiB/33MiB(1%)", or "SEED(1.2)" with the share ratio.
void printSizeProgress(ColorizedStream& out, const RequestGroup& group, const TransferStat& stat,
                       SizeFormatter formatSize);

/// Rewrites the progress line about once a second, and now and then prints a summary of all active
/// downloads. Off a terminal, each readout is a line of its own.
class ConsoleStatCalc final : public StatCalc {
public:
  /// A `summaryInterval` of 0 prints no summaries.
  ConsoleStatCalc(std::chrono::seconds summaryInterval, bool colorOutput, bool humanReadable);

  void calculateStat(DownloadEngine& engine) override;

  void setReadoutVisibility(bool visible) noexcept { readoutVisible_ = visible; }
  /// Whether the line is cut to the terminal's width.
  void setTruncate(bool truncate) noexcept { truncate_ = truncate; }

private:
  void printSummary(const DownloadEngine& engine, size_t width) const;
  void printReadout(DownloadEngine& engine, size_t width) const;

  Timer lastReadout_;
  Timer lastSummary_;
  std::chrono::seconds summaryInterval_;
  SizeFormatter formatSize_;
  bool readoutVisible_ = true;
  bool truncate_ = true;
  bool isTerminal_;
  bool colorOutput_;
};

} // namespace korvo
