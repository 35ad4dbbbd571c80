/*
 * Labels the speeds and byte counts inherited from NetStat with a cuid, a host name and a
 * protocol, which are set at construction, have getters only, and play no part in the counting.
 */
#pragma once

#include <string>
#include <utility>

#include "core/cuid.h"
#include "storage/stat/NetStat.h"

namespace korvo {

/// The statistics of one HTTP or FTP connection.
class PeerStat : public NetStat {
public:
  explicit PeerStat(cuid_t cuid, std::string hostname = {}, std::string protocol = {})
      : cuid_(cuid), hostname_(std::move(hostname)), protocol_(std::move(protocol))
  {}

  [[nodiscard]] cuid_t getCuid() const noexcept { return cuid_; }
  [[nodiscard]] const std::string& getHostname() const noexcept { return hostname_; }
  [[nodiscard]] const std::string& getProtocol() const noexcept { return protocol_; }

private:
  cuid_t cuid_;
  std::string hostname_;
  std::string protocol_;
};

} // namespace korvo
