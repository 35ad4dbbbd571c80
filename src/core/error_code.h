#pragma once

#include <cstdint>

namespace korvo::error_code {

/// The result of a download or a session. The numbers are public: hosts, remote clients and the
/// command's exit status all report them.
enum Value : int32_t {
  /// Nothing is recorded yet; never a result.
  UNDEFINED = -1,
  FINISHED = 0,
  UNKNOWN_ERROR = 1,
  TIME_OUT = 2,
  RESOURCE_NOT_FOUND = 3,
  MAX_FILE_NOT_FOUND = 4,
  TOO_SLOW_DOWNLOAD_SPEED = 5,
  IN_PROGRESS = 7,
  CANNOT_RESUME = 8,
  NOT_ENOUGH_DISK_SPACE = 9,
  PIECE_LENGTH_CHANGED = 10,
  DUPLICATE_DOWNLOAD = 11,
  DUPLICATE_INFO_HASH = 12,
  FILE_ALREADY_EXISTS = 13,
  FILE_RENAMING_FAILED = 14,
  FILE_OPEN_ERROR = 15,
  FILE_CREATE_ERROR = 16,
  FILE_IO_ERROR = 17,
  DIR_CREATE_ERROR = 18,
  NAME_RESOLVE_ERROR = 19,
  METALINK_PARSE_ERROR = 20,
  FTP_PROTOCOL_ERROR = 21,
  HTTP_PROTOCOL_ERROR = 22,
  HTTP_TOO_MANY_REDIRECTS = 23,
  HTTP_AUTH_FAILED = 24,
  BENCODE_PARSE_ERROR = 25,
  BITTORRENT_PARSE_ERROR = 26,
  MAGNET_PARSE_ERROR = 27,
  OPTION_ERROR = 28,
  HTTP_SERVICE_UNAVAILABLE = 29,
  REMOVED = 31,
  CHECKSUM_ERROR = 32,
};

} // namespace korvo::error_code
