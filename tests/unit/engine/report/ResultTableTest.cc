/*
 * Prints finished and unfinished downloads as a table and compares the whole text. The short form
 * has a row for each download, and the full form has one for each selected file with its
 * percentage. Both forms use the same two results, one in progress with several files and one that
 * failed before it had a path.
 */
#include <gtest/gtest.h>

#include "core/io/BufferedFile.h"
#include "engine/group/DownloadResult.h"
#include "engine/report/result_table.h"
#include "storage/model/FileEntry.h"
#include "support/TempDir.h"

namespace korvo::test {
namespace {

std::string print(const std::vector<const DownloadResult*>& results, bool full)
{
  const TempDir dir;
  {
    BufferedFile out(dir / "table", IOFile::WRITE);
    writeResultTable(out, results, {.full = full, .color = true});
  }
  return readFile(dir / "table");
}

TEST(ResultTable, ShowsEachDownloadOrEachSelectedFile)
{
  DownloadResult set;
  // The shift moves the value into the top 24 bits, which are the six hex digits that the table
  // shows.
  set.gid = GroupId::import(0x2089b0ULL << 40U);
  set.result = error_code::IN_PROGRESS;
  set.sessionDownloadLength = 1_MiB;
  set.sessionTime = std::chrono::seconds(2);
  set.fileEntries = {std::make_shared<FileEntry>("/a", 15, 0),
                     std::make_shared<FileEntry>("/skipped", 75, 15),
                     std::make_shared<FileEntry>("/c", 20, 90)};
  set.fileEntries[1]->setRequested(false);
  set.totalLength = 40;
  set.pieceLength = 10;
  // With pieces of 10 bytes, the bits mark pieces 0, 1 and 10. The first file covers bytes 0 to
  // 14, so it is complete. The last covers bytes 90 to 109, pieces 9 and 10, and has one of the
  // two: 50%.
  set.bitfield = "\xc0\x20";

  DownloadResult failed;
  failed.gid = GroupId::import(0xffULL << 40U);
  failed.result = error_code::TIME_OUT;
  failed.fileEntries = {
      std::make_shared<FileEntry>("", 0, 0, std::vector<std::string>{"ftp://me:secret@h/f"})};

  const std::string legend =
      "\nStatus Legend:\n(ERR):error occurred.(INPR):download in-progress.\n";
  // The skipped file is not counted in "1more". The speed is 1 MiB over 2 s, and without a session
  // time it is n/a. An empty path is replaced by the URI with its password masked.
  EXPECT_EQ(print({&set, &failed}, false), "\nDownload Results:\n"
                                           "gid   |stat|avg speed  |path/URI\n"
                                           "======+====+===========+" +
                                               std::string(55, '=') +
                                               "\n"
                                               "2089b0|INPR|   512KiB/s|/a (1more)\n"
                                               "0000ff|ERR |        n/a|ftp://me:********@h/f\n" +
                                               legend);
  EXPECT_EQ(print({&set, &failed}, true),
            "\nDownload Results:\n"
            "gid   |stat|avg speed  |  %|path/URI\n"
            "======+====+===========+===+" +
                std::string(51, '=') +
                "\n"
                "2089b0|INPR|   512KiB/s|100|/a\n"
                "   |    |           | 50|/c\n"
                "0000ff|ERR |        n/a|  -|ftp://me:********@h/f\n" +
                legend);
}

} // namespace
} // namespace korvo::test
