/*
 * Formats finished and unfinished downloads as a text table. writeResultTable() prints the header,
 * then one row for each download or, in the full style, one for each requested file, and notes
 * every status it meets. The legend then explains just those statuses. Both row styles take their
 * leading columns from formatDownloadResultCommon().
 */
#include "engine/report/result_table.h"

#include <array>
#include <string>

#include "core/arithmetic.h"
#include "core/io/OutputFile.h"
#include "core/text/fmt.h"
#include "core/text/numbers.h"
#include "engine/group/DownloadResult.h"
#include "storage/model/FileEntry.h"
#include "storage/model/file_list.h"

namespace korvo {

namespace {

constexpr size_t TABLE_WIDTH = 79;

/// In the order of the legend.
enum Status { COMPLETED, FAILED, UNFINISHED, REMOVED, NUM_STATUSES };

// Both forms fill four visible columns. The padding is part of the text because a printf width
// would count the bytes of the colour codes too.
struct StatusWord {
  const char* plain;
  const char* colored;
};

// Indexed by Status, so the order must follow the enum.
constexpr std::array<StatusWord, NUM_STATUSES> STATUS_WORDS = {{
    {"OK  ", "\033[1;32mOK\033[0m  "},
    {"ERR ", "\033[1;31mERR\033[0m "},
    {"INPR", "\033[1;34mINPR\033[0m"},
    {"RM  ", "\033[1mRM\033[0m  "},
}};

// Every code without a case of its own counts as an error.
Status statusOf(error_code::Value code)
{
  switch (code) {
  case error_code::FINISHED:
    return COMPLETED;
  case error_code::IN_PROGRESS:
    return UNFINISHED;
  case error_code::REMOVED:
    return REMOVED;
  default:
    return FAILED;
  }
}

std::string formatDownloadResultCommon(const char* status, const DownloadResult& result)
{
  const int64_t milliseconds = result.sessionTime.count();
  // Bytes times 1000 over milliseconds gives bytes per second: 1048576 bytes in 2000 ms are
  // 524288. A session time of 0 gives "n/a" instead of a division by zero.
  const std::string speed =
      milliseconds > 0
          ? util::abbrevSize(saturatingMul<int64_t>(result.sessionDownloadLength, 1000) /
                             milliseconds) +
                "B/s"
          : "n/a";
  return fmt("%s|%s|%11s|", result.gid->toAbbrevHex().c_str(), status, speed.c_str());
}

std::string formatDownloadResult(const char* status, const DownloadResult& result)
{
  std::string row = formatDownloadResultCommon(status, result);
  writeFilePath(row, result.fileEntries, result.inMemoryDownload);
  return row + '\n';
}

// Only the first printed row carries the download's own columns; `rows` being empty marks it, even
// when files before it were skipped.
std::string formatDownloadResultFull(const char* status, const DownloadResult& result)
{
  const std::vector<int64_t> completed = result.getCompletedLengthOfFiles();
  std::string rows;
  // `i` runs over all files, skipped ones included, because it also indexes `completed`.
  for (size_t i = 0; i < result.fileEntries.size(); ++i) {
    const FileEntry& file = *result.fileEntries[i];
    if (!file.isRequested()) {
      continue;
    }
    rows += rows.empty() ? formatDownloadResultCommon(status, result) : "   |    |           |";
    // An empty file has no percentage to divide out, and without a bitfield no progress is shown.
    // Otherwise 50 of 200 bytes print as " 25|".
    rows += file.getLength() == 0 || result.bitfield.empty()
                ? "  -|"
                : fmt("%3ld|", saturatingMul<int64_t>(completed[i], 100) / file.getLength());
    writeFilePath(rows, file, result.inMemoryDownload);
    rows += '\n';
  }
  // A download without requested files still gets one row.
  return rows.empty() ? formatDownloadResultCommon(status, result) + "  -|n/a\n" : rows;
}

void writeHeader(OutputFile& out, bool full)
{
  std::string rule = full ? "======+====+===========+===+" : "======+====+===========+";
  // Extends the rule with "=" to the full table width, whichever columns it starts with.
  rule.resize(TABLE_WIDTH, '=');
  out.printf("\n%s\ngid   |stat|avg speed  |%spath/URI\n%s\n", _("Download Results:"),
             full ? "  %|" : "", rule.c_str());
}

void writeLegend(OutputFile& out, const std::array<bool, NUM_STATUSES>& used)
{
  // Must keep the order of Status, which indexes both this array and `used`.
  const std::array<const char*, NUM_STATUSES> meanings = {
      _("(OK):download completed."),
      _("(ERR):error occurred."),
      _("(INPR):download in-progress."),
      _("(RM):download removed."),
  };
  out.printf("\n%s\n", _("Status Legend:"));
  for (size_t status = 0; status < NUM_STATUSES; ++status) {
    if (used[status]) {
      out.write(meanings[status]);
    }
  }
  out.write("\n");
}

} // namespace

void writeResultTable(OutputFile& out, std::span<const DownloadResult* const> results,
                      ResultTableStyle style)
{
  writeHeader(out, style.full);
  // Without results the header stands alone, with no legend.
  if (results.empty()) {
    return;
  }
  const bool color = style.color && out.supportsColor();
  std::array<bool, NUM_STATUSES> used{};
  for (const DownloadResult* result : results) {
    const Status status = statusOf(result->result);
    used[status] = true;
    const char* word = color ? STATUS_WORDS[status].colored : STATUS_WORDS[status].plain;
    out.write(style.full ? formatDownloadResultFull(word, *result)
                         : formatDownloadResult(word, *result));
  }
  writeLegend(out, used);
}

} // namespace korvo
