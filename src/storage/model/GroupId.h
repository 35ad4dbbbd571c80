#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvo {

/// Identifies a download. 0 stands for "no download".
using kv_gid_t = uint64_t;

/// Keeps one identifier taken, process-wide, for as long as it lives.
class GroupId {
  struct Key {
    explicit Key() = default;
  };

public:
  enum Status { OK = 0, ERR_NOT_UNIQUE = -1, ERR_NOT_FOUND = -2, ERR_INVALID = -3 };

  struct Match {
    Status status = OK;
    kv_gid_t gid = 0; ///< With ERR_NOT_UNIQUE, the smallest match.
  };

  /// A fresh random identifier.
  [[nodiscard]] static std::shared_ptr<GroupId> create();
  /// Null when `gid` is 0 or taken.
  [[nodiscard]] static std::shared_ptr<GroupId> import(kv_gid_t gid);
  /// Frees every identifier, whoever holds it.
  static void clear();

  /// Accepts exactly 16 hexadecimal digits that are not all zero.
  [[nodiscard]] static std::optional<kv_gid_t> toNumericId(std::string_view hex);
  /// Finds the one taken identifier that starts with 1 to 16 hexadecimal digits.
  [[nodiscard]] static Match expandUnique(std::string_view hexPrefix);

  /// 16 lower-case digits.
  [[nodiscard]] static std::string toHex(kv_gid_t gid);
  /// The first 6 digits.
  [[nodiscard]] static std::string toAbbrevHex(kv_gid_t gid);

  GroupId(Key, kv_gid_t gid);
  ~GroupId();
  GroupId(const GroupId&) = delete;
  GroupId& operator=(const GroupId&) = delete;

  [[nodiscard]] kv_gid_t getNumericId() const noexcept { return gid_; }
  [[nodiscard]] std::string toHex() const { return toHex(gid_); }
  [[nodiscard]] std::string toAbbrevHex() const { return toAbbrevHex(gid_); }

private:
  kv_gid_t gid_;
};

} // namespace korvo
