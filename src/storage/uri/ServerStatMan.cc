/*
 * Holds the server records by host and protocol, and stores them in a text file with one record
 * per line. save() writes the lines that ServerStat::toString() makes; load() turns them back into
 * records with parseLine() and hands them to add(). Loading merges into what is already held
 * instead of replacing it. find() shares ownership of the record, so a caller's changes to it show
 * up in the next save().
 */
#include "storage/uri/ServerStatMan.h"

#include "core/io/BufferedFile.h"
#include "core/io/File.h"
#include "core/io/paths.h"
#include "core/log/log.h"
#include "core/text/numbers.h"
#include "core/text/strings.h"

namespace korvo {

namespace {

/// Null for a line that makes no record.
std::shared_ptr<ServerStat> parseLine(std::string_view line)
{
  // The views point into the line, which must outlive the map; the record gets its own copies of
  // the host and protocol.
  std::map<std::string_view, std::string_view> fields;
  for (const std::string_view item : util::splitIter(line, ',')) {
    const auto [key, value] = util::divide(item, '=');
    fields[key] = value;
  }
  const auto optionalNumber = [&](std::string_view key) -> std::optional<uint32_t> {
    // A missing or empty field counts as 0, but one that holds something other than a number makes
    // parseLine() reject the whole line.
    return fields[key].empty() ? 0 : util::parseUIntNoThrow(fields[key]);
  };
  const auto speed = util::parseUIntNoThrow(fields["dl_speed"]);
  const auto singleAverage = optionalNumber("sc_avg_speed");
  const auto multiAverage = optionalNumber("mc_avg_speed");
  const auto counter = optionalNumber("counter");
  const auto lastUpdated = util::parseLLIntNoThrow(fields["last_updated"]);
  if (fields["host"].empty() || fields["protocol"].empty() || !speed || !singleAverage ||
      !multiAverage || !counter || !lastUpdated) {
    return nullptr;
  }

  auto stat =
      std::make_shared<ServerStat>(std::string(fields["host"]), std::string(fields["protocol"]));
  stat->setDownloadSpeed(static_cast<int>(*speed));
  stat->setSingleConnectionAvgSpeed(static_cast<int>(*singleAverage));
  stat->setMultiConnectionAvgSpeed(static_cast<int>(*multiAverage));
  stat->setCounter(static_cast<int>(*counter));
  stat->setLastUpdated(Time(*lastUpdated));
  // A missing or unknown status leaves the record at its initial OK.
  stat->setStatus(fields["status"]);
  return stat;
}

} // namespace

bool ServerStatMan::add(std::shared_ptr<ServerStat> stat)
{
  const decltype(stats_)::key_type key(stat->getHostname(), stat->getProtocol());
  // An existing record with the same key stays and the result is false. So when loading, a record
  // already held wins over the file, and the first of two duplicate lines wins.
  return stats_.emplace(key, std::move(stat)).second;
}

std::shared_ptr<ServerStat> ServerStatMan::find(std::string_view hostname,
                                                std::string_view protocol) const
{
  const auto found = stats_.find({hostname, protocol});
  return found == stats_.end() ? nullptr : found->second;
}

void ServerStatMan::removeStaleServerStat(std::chrono::seconds timeout)
{
  // One point in time serves for the whole sweep. A record whose age equals the timeout goes too:
  // with 60 s, an age of 60 is removed and 59 is kept.
  std::erase_if(stats_, [now = Time(), timeout](const auto& entry) {
    return entry.second->getLastUpdated().difference(now) >= timeout;
  });
}

bool ServerStatMan::load(const std::string& filename)
{
  BufferedFile file(filename, IOFile::READ);
  if (!file) {
    KV_LOG_ERROR(_("Failed to open ServerStat file %s for read."), filename.c_str());
    return false;
  }
  while (!file.eof()) {
    const std::string line = file.getLine();
    if (!file) {
      KV_LOG_ERROR(_("Failed to read ServerStat from %s."), filename.c_str());
      // Records from the lines read before the failure stay in the map.
      return false;
    }
    // A line that makes no record is skipped and does not fail the load.
    if (auto stat = parseLine(line)) {
      add(std::move(stat));
    }
  }
  KV_LOG_NOTICE(_("ServerStat file %s loaded successfully."), filename.c_str());
  return true;
}

bool ServerStatMan::save(const std::string& filename) const
{
  // The text goes to a temporary file that takes the real name only once complete, so a failed
  // write leaves the previous file in place.
  File temp(filename + util::TEMP_SUFFIX);
  BufferedFile file(temp.getPath(), IOFile::WRITE);
  if (!file) {
    KV_LOG_ERROR(_("Failed to open ServerStat file %s for write."), filename.c_str());
    return false;
  }
  std::string text;
  for (const auto& [key, stat] : stats_) {
    text.append(stat->toString()).push_back('\n');
  }
  // The order matters: close() can still report a failed write of buffered data, so it has to
  // succeed before the rename replaces the old file.
  if (file.write(text) != text.size() || file.close() != 0 || !temp.renameTo(filename)) {
    KV_LOG_ERROR(_("Failed to write ServerStat to %s."), filename.c_str());
    return false;
  }
  KV_LOG_NOTICE(_("ServerStat file %s saved successfully."), filename.c_str());
  return true;
}

} // namespace korvo
