/*
 * Reports progress on standard output as a one-line readout and, at a longer interval, a summary
 * of the active downloads. Each call of calculateStat() first checks whether a readout is due,
 * then clears the old line on a terminal, prints a summary if that is due too, and writes the new
 * readout. The print functions append to a ColorizedStream, and whether colour is kept is decided
 * only when its text is taken out. The width found at the start of a turn serves the clearing, the
 * rules and the truncation, and formatSize_ is handed down to whatever prints a size.
 */
#include "engine/report/ConsoleStatCalc.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "bittorrent/peer/Peer.h"
#include "bittorrent/swarm/PeerStorage.h"
#include "core/arithmetic.h"
#include "core/io/OutputFile.h"
#include "core/io/console.h"
#include "core/text/ColorizedStream.h"
#include "core/text/numbers.h"
#include "core/text/strings.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/jobs/CheckIntegrityEntry.h"
#include "engine/jobs/FileAllocationEntry.h"
#include "engine/loop/DownloadEngine.h"
#include "storage/model/DownloadContext.h"
#include "storage/model/file_list.h"

namespace korvo {

using namespace std::chrono_literals;

namespace {

constexpr auto READOUT_INTERVAL = 1s;
/// Full turns may come this much early.
constexpr auto SLACK = 10ms;
// Stands in when standard output is no terminal or its size cannot be read.
constexpr size_t DEFAULT_WIDTH = 79;
constexpr size_t MAX_DOWNLOADS_SHOWN = 5;

// Has the signature of SizeFormatter, so that the constructor can choose between it and
// util::abbrevSize.
std::string plainSize(int64_t size)
{
  return util::itos(size);
}

// `whole` must not be 0, which callers check first. Multiplying before dividing keeps the fraction
// until the end: 409600 of 34603008 bytes gives 40960000 / 34603008 = 1. A huge `part` saturates
// instead of overflowing.
int64_t percentage(int64_t part, int64_t whole)
{
  return saturatingMul<int64_t>(part, 100) / whole;
}

void printColored(ColorizedStream& out, colors::Color color, std::string_view text)
{
  out << color << text << colors::clear;
}

void printSpeed(ColorizedStream& out, std::string_view label, colors::Color color, int64_t speed,
                SizeFormatter formatSize)
{
  out << label;
  printColored(out, color, formatSize(speed) + "B");
}

void openDownload(ColorizedStream& out, const RequestGroup& group)
{
  printColored(out, colors::magenta, "[");
  out << "#" << GroupId::toAbbrevHex(group.getGID()) << " ";
}

void closeBracket(ColorizedStream& out)
{
  printColored(out, colors::magenta, "]");
}

// Prints nothing for 0, so callers need not check.
void printNotShown(ColorizedStream& out, size_t count)
{
  if (count > 0) {
    out << "(+" << count << ")";
  }
}

// Shows the total speeds, then a short bracket for each of the first downloads. With 7 active
// downloads five are printed and "(+2)" follows; with 3 the loop ends by itself, `shown` is 3 and
// no remainder is printed.
void printSeveral(ColorizedStream& out, RequestGroupMan& queue, SizeFormatter formatSize)
{
  NetStat& overall = queue.getNetStat();
  printColored(out, colors::magenta, "[");
  printSpeed(out, "DL:", colors::green, overall.calculateDownloadSpeed(), formatSize);
  if (const int64_t uploadSpeed = overall.calculateUploadSpeed(); uploadSpeed != 0) {
    printSpeed(out, " UL:", colors::cyan, uploadSpeed, formatSize);
  }
  closeBracket(out);

  size_t shown = 0;
  for (const auto& group : queue.getRequestGroups()) {
    if (shown == MAX_DOWNLOADS_SHOWN) {
      break;
    }
    ++shown;
    openDownload(out, *group);
    printSizeProgress(out, *group, group->calculateStat(), formatSize);
    closeBracket(out);
  }
  printNotShown(out, queue.countRequestGroup() - shown);
}

// Prints the entry being worked on, or nothing when none is picked. A total of 0 shows "--" for
// the percentage, as percentage() would divide by it.
template <typename Entry>
void printJob(ColorizedStream& out, std::string_view name, const SequentialPicker<Entry>& jobs,
              SizeFormatter formatSize)
{
  const Entry* job = jobs.getPickedEntry();
  if (job == nullptr) {
    return;
  }
  const int64_t current = job->getCurrentLength();
  const int64_t total = job->getTotalLength();
  out << " [" << name << ":#" << GroupId::toAbbrevHex(job->getRequestGroup().getGID()) << " "
      << formatSize(current) << "B/" << formatSize(total) << "B("
      << (total > 0 ? util::itos(percentage(current, total)) : "--") << "%)]";
  printNotShown(out, jobs.countEntryInQueue());
}

/// One less than the columns, so that the cursor never wraps.
size_t terminalWidth()
{
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
    return DEFAULT_WIDTH;
  }
  // 80 columns give 79. The check for 0 keeps the unsigned subtraction from wrapping round to a
  // huge width.
  return size.ws_col > 0 ? size.ws_col - 1U : 0;
}

// On failure the result is empty, and the summary's heading merely lacks the time. The array has
// the 26 bytes that asctime_r() needs, and strip() takes off the newline it ends with.
std::string asOfNow()
{
  const time_t now = time(nullptr);
  tm local{};
  std::array<char, 26> text{};
  if (now == -1 || localtime_r(&now, &local) == nullptr ||
      asctime_r(&local, text.data()) == nullptr) {
    return {};
  }
  return " as of " + util::strip(text.data());
}

// Draws at least one stroke, since terminalWidth() can return 0.
std::string rule(char stroke, size_t width)
{
  return std::string(std::max<size_t>(width, 1), stroke) + '\n';
}

} // namespace

void printSizeProgress(ColorizedStream& out, const RequestGroup& group, const TransferStat& stat,
                       SizeFormatter formatSize)
{
  const int64_t completed = group.getCompletedLength();
  if (group.isSeeder()) {
    out << "SEED(";
    if (completed > 0) {
      // Works in whole tenths, rounded down: 1290 bytes uploaded against 1000 completed give 12,
      // printed as "1.2".
      const int64_t tenths = saturatingMul<int64_t>(stat.allTimeUploadLength, 10) / completed;
      out << tenths / 10 << "." << tenths % 10;
    } else {
      out << "--";
    }
    out << ")";
    return;
  }
  const int64_t total = group.getTotalLength();
  out << formatSize(completed) << "B/" << formatSize(total) << "B";
  if (total > 0) {
    printColored(out, colors::cyan, "(" + util::itos(percentage(completed, total)) + "%)");
  }
}

void printProgress(ColorizedStream& out, const RequestGroup& group, SizeFormatter formatSize)
{
  // Taken once and passed on, so that the ratio, the speeds and the totals in one line come from
  // the same moment.
  const TransferStat stat = group.calculateStat();
  openDownload(out, group);
  printSizeProgress(out, group, stat, formatSize);
  out << " CN:" << group.getNumConnection();
  if (const PeerStorage* peers = group.getPeerStorage()) {
    out << " SD:" << std::ranges::count_if(peers->getUsedPeers(), [](const auto& peer) {
      return peer->isActive() && peer->isSeeder();
    });
  }
  if (!group.downloadFinished()) {
    printSpeed(out, " DL:", colors::green, stat.downloadSpeed, formatSize);
  }
  // Depends on this session's uploads, while the amount in parentheses also counts earlier ones.
  if (stat.sessionUploadLength > 0) {
    printSpeed(out, " UL:", colors::cyan, stat.uploadSpeed, formatSize);
    out << "(" << formatSize(stat.allTimeUploadLength) << "B)";
  }
  if (const int64_t total = group.getTotalLength(); total > 0 && stat.downloadSpeed > 0) {
    // Whole seconds, rounded down: 1000 bytes left at 300 B/s give 3, while 200 bytes left give 0
    // and no ETA. A speed of 0 never reaches the division.
    if (const int64_t eta = (total - group.getCompletedLength()) / stat.downloadSpeed; eta > 0) {
      out << " ETA:";
      printColored(out, colors::yellow, util::secfmt(eta));
    }
  }
  closeBracket(out);
}

// Whether standard output is a terminal is determined once, here, and holds for the object's
// lifetime.
ConsoleStatCalc::ConsoleStatCalc(std::chrono::seconds summaryInterval, bool colorOutput,
                                 bool humanReadable)
    : summaryInterval_(summaryInterval), formatSize_(humanReadable ? util::abbrevSize : plainSize),
      isTerminal_(isatty(STDOUT_FILENO) == 1), colorOutput_(colorOutput)
{}

void ConsoleStatCalc::calculateStat(DownloadEngine& engine)
{
  // With the slack, a turn 990 ms after the last readout counts as due, while one after 980 ms
  // returns. Without it, a turn slightly early would put the readout off to the next turn.
  if (lastReadout_.elapsed() + SLACK < READOUT_INTERVAL) {
    return;
  }
  lastReadout_ = global::wallclock();

  size_t width = DEFAULT_WIDTH;
  if (isTerminal_) {
    width = terminalWidth();
    // Blanks the previous readout, which ended without a newline, and returns the cursor to the
    // first column for whatever is printed next.
    global::cout()->write('\r' + std::string(width, ' ') + '\r');
  }
  // Reached only when a readout is due, so summaries come no more often than that. The timer
  // restarts only when a summary is printed.
  if (engine.getRequestGroupMan().countRequestGroup() > 0 && summaryInterval_ > 0s &&
      lastSummary_.elapsed() + SLACK >= summaryInterval_) {
    lastSummary_ = global::wallclock();
    printSummary(engine, width);
  }
  if (readoutVisible_) {
    printReadout(engine, width);
  }
}

// Gathers everything in one string and writes it at once, without colour.
void ConsoleStatCalc::printSummary(const DownloadEngine& engine, size_t width) const
{
  std::string text = " *** Download Progress Summary" + asOfNow() + " *** \n" + rule('=', width);
  for (const auto& group : engine.getRequestGroupMan().getRequestGroups()) {
    ColorizedStream progress;
    printProgress(progress, *group, formatSize_);
    text += progress.str(false) + "\nFILE: ";
    writeFilePath(text, group->getDownloadContext()->getFileEntries(), group->isInMemoryDownload());
    text += '\n' + rule('-', width);
  }
  global::cout()->write(text + '\n');
  global::cout()->flush();
}

void ConsoleStatCalc::printReadout(DownloadEngine& engine, size_t width) const
{
  ColorizedStream line;
  RequestGroupMan& queue = engine.getRequestGroupMan();
  if (queue.countRequestGroup() == 1) {
    // The count of 1 guarantees that begin() can be dereferenced.
    printProgress(line, **queue.getRequestGroups().begin(), formatSize_);
  } else if (queue.countRequestGroup() > 1) {
    printSeveral(line, queue, formatSize_);
  }
  printJob(line, "FileAlloc", engine.getFileAllocationMan(), formatSize_);
  printJob(line, "Checksum", engine.getCheckIntegrityMan(), formatSize_);

  OutputFile& console = *global::cout();
  // On a terminal the line gets no newline, so that the next turn can overwrite it. Elsewhere it
  // is written whole, uncoloured and with a newline.
  if (isTerminal_) {
    console.write(
        line.str(colorOutput_ && console.supportsColor(), truncate_ ? width : std::string::npos));
  } else {
    console.write(line.str(false) + '\n');
  }
  // A line without a newline could otherwise stay in the output buffer.
  console.flush();
}

} // namespace korvo
