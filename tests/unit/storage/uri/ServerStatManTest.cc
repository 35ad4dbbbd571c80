/*
 * Tests the saved server statistics: what loading accepts, how saving writes it back, and how
 * averages move with new speeds.
 */
#include "storage/uri/ServerStatMan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/TempDir.h"

namespace korvo {
namespace {

TEST(ServerStatMan, LoadsWhatItUnderstandsAndReplacesTheFileOnlyWithAWholeOne)
{
  const test::TempDir dir;
  const std::string path =
      dir.write("stats", "status = ERROR,protocol=http, host=z, dl_speed=1, last_updated=2, "
                         "sc_avg_speed=3, mc_avg_speed=4, counter=5, colour=red\r\n\n"
                         "host=bad, protocol=ftp, dl_speed=-1, last_updated=2\n"
                         "host=undated, protocol=ftp, dl_speed=1\n"
                         "host=z, protocol=http, dl_speed=9, last_updated=9\n"
                         "host=a, protocol=ftp, dl_speed=7, last_updated=8, status=error");
  const std::string saved = "host=a, protocol=ftp, dl_speed=7, sc_avg_speed=0, mc_avg_speed=0, "
                            "last_updated=8, counter=0, status=OK\n"
                            "host=z, protocol=http, dl_speed=1, sc_avg_speed=3, mc_avg_speed=4, "
                            "last_updated=2, counter=5, status=ERROR\n";
  ServerStatMan stats;
  // The first entry for a host and protocol wins. A negative speed or a missing date drops the
  // entry, an unknown key is skipped, and lower-case "error" is not recognised, so it is saved as
  // OK.
  ASSERT_TRUE(stats.load(path));
  ASSERT_TRUE(stats.save(path));
  EXPECT_EQ(test::readFile(path), saved);

  // This renews the date of "z", while "a" keeps one from 1970 and is removed.
  stats.find("z", "http")->setOK();
  stats.removeStaleServerStat(std::chrono::hours(1));
  EXPECT_EQ(stats.find("a", "ftp"), nullptr);
  EXPECT_NE(stats.find("z", "http"), nullptr);

  // Writes to the temporary name now fail for lack of space, and the old file must survive.
  ASSERT_EQ(symlink("/dev/full", (path + "__temp").c_str()), 0);
  ASSERT_FALSE(stats.save(path));
  EXPECT_EQ(test::readFile(path), saved);
}

TEST(ServerStat, AveragesEvenlyAtFirstAndStartsAfreshAfterASharpDrop)
{
  const struct {
    int counter, speed, average, counterAfter;
  } cases[] = {{0, 5, 1000, 0}, {1, 2000, 2000, 1}, {2, 100, 550, 0}, {5, 0, 800, 5}};
  // With counter 2 the average is (1000 + 100) / 2 = 550, a drop that resets the counter; 800 does
  // not.
  for (const auto& c : cases) {
    ServerStat stat("h", "http");
    stat.setSingleConnectionAvgSpeed(1000);
    stat.setCounter(c.counter);
    stat.updateSingleConnectionAvgSpeed(c.speed);
    EXPECT_EQ(stat.getSingleConnectionAvgSpeed(), c.average);
    EXPECT_EQ(stat.getCounter(), c.counterAfter);
  }
}

} // namespace
} // namespace korvo
