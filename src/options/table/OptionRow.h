#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "options/OptionHandlerImpl.h"

/// The tables of all options, and the shorthand that they are written in.
namespace korvo::option_table {

/// Makes the handler, with the checks for its kind of value.
using Kind = std::function<std::unique_ptr<OptionHandler>(OptionHandler::Traits)>;

struct OptionRow {
  PrefPtr pref;
  char shortName;
  Kind kind;
  std::string defaultValue;
  uint32_t tags;
  unsigned flags;
  // A hidden option has no help.
  std::string_view synopsis{};
  std::string_view explanation{};
};

[[nodiscard]] std::vector<OptionRow> generalOptions();
[[nodiscard]] std::vector<OptionRow> httpFtpOptions();
[[nodiscard]] std::vector<OptionRow> bitTorrentOptions();
[[nodiscard]] std::vector<OptionRow> metalinkOptions();
[[nodiscard]] std::vector<OptionRow> rpcOptions();

inline constexpr const char* NO_DEFAULT_VALUE = "";

enum Tags : uint32_t {
  NO_TAGS = 0,
  BASIC = 1U << TAG_BASIC,
  ADVANCED = 1U << TAG_ADVANCED,
  HTTP = 1U << TAG_HTTP,
  HTTPS = 1U << TAG_HTTPS,
  FTP = 1U << TAG_FTP,
  METALINK = 1U << TAG_METALINK,
  BITTORRENT = 1U << TAG_BITTORRENT,
  COOKIE = 1U << TAG_COOKIE,
  HOOK = 1U << TAG_HOOK,
  FILES = 1U << TAG_FILE,
  RPC = 1U << TAG_RPC,
  CHECKSUM = 1U << TAG_CHECKSUM,
  EXPERIMENTAL = 1U << TAG_EXPERIMENTAL,
  HELP = 1U << TAG_HELP,
  ALL_TAGS = (1U << MAX_HELP_TAG) - 1,
};

enum Flags : unsigned {
  /// Can be given at start-up only.
  FIXED = 0,
  HIDDEN = OptionHandler::FLAG_HIDDEN,
  SECRET = OptionHandler::FLAG_ERASE_AFTER_PARSE,
  CUMULATIVE = OptionHandler::FLAG_CUMULATIVE,
  // Where else it can be set: for a new, a waiting or an active download, or for the session.
  NEW = OptionHandler::FLAG_INITIAL_OPTION,
  WAITING = OptionHandler::FLAG_CHANGE_OPTION_FOR_RESERVED,
  ACTIVE = OptionHandler::FLAG_CHANGE_OPTION,
  GLOBAL = OptionHandler::FLAG_CHANGE_GLOBAL_OPTION,
  UNLESS_ACTIVE = NEW | WAITING | GLOBAL,
  ANY_TIME = UNLESS_ACTIVE | ACTIVE,
};

using Words = std::vector<std::string_view>;

[[nodiscard]] Kind boolean(OptionHandler::ARG_TYPE argType = OptionHandler::ARG_OPTIONAL);
[[nodiscard]] Kind number(int64_t min, int64_t max = NO_BOUND);
[[nodiscard]] Kind unitNumber(int64_t min, int64_t max = NO_BOUND);
[[nodiscard]] Kind floatNumber(double min, double max = NO_BOUND);
[[nodiscard]] Kind integerRange(int32_t min, int32_t max);
[[nodiscard]] Kind text(std::string possibleValues = {},
                        OptionHandler::ARG_TYPE argType = OptionHandler::ARG_REQUIRED);
[[nodiscard]] Kind nonEmptyText();
[[nodiscard]] Kind lines();
[[nodiscard]] Kind indexOut();
[[nodiscard]] Kind checksum(Words acceptableTypes = {});
[[nodiscard]] Kind oneOf(Words validValues);
[[nodiscard]] Kind hostPort(PrefPtr hostPref, PrefPtr portPref);
[[nodiscard]] Kind proxy();
[[nodiscard]] Kind path(std::string_view possibleValues = PATH_TO_FILE);
[[nodiscard]] Kind path(LocalFilePathOptionHandler::Rules rules);
[[nodiscard]] Kind prioritizePiece();
[[nodiscard]] Kind optimizeConcurrentDownloads();
[[nodiscard]] Kind deprecated(Kind kind, DeprecatedOptionHandler::Fate fate = {});

} // namespace korvo::option_table
