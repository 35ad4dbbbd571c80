#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "storage/uri/ServerStat.h"

namespace korvo {

/// The session's server statistics: at most one record for each (host, protocol).
class ServerStatMan {
public:
  /// False, and no change, when there is a record for that server already.
  bool add(std::shared_ptr<ServerStat> stat);
  /// Null when the server is unknown.
  [[nodiscard]] std::shared_ptr<ServerStat> find(std::string_view hostname,
                                                 std::string_view protocol) const;
  /// Removes the records that are at least this old.
  void removeStaleServerStat(std::chrono::seconds timeout);

  /// These two log their outcome and never throw. Lines that cannot be understood are skipped; a
  /// failed save leaves the previous file as it was.
  bool load(const std::string& filename);
  bool save(const std::string& filename) const;

private:
  /// The keys point into their records.
  std::map<std::pair<std::string_view, std::string_view>, std::shared_ptr<ServerStat>> stats_;
};

} // namespace korvo
