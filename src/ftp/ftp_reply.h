#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time/Time.h"

/// The grammar of FTP replies (RFC 959, section 4.2). A `reply` is a whole one, with its status in
/// front and its line ends.
namespace korvo::ftp {

/// The status that `text` begins with: three digits, then a space or "-". 0 when it has none.
[[nodiscard]] int getStatus(std::string_view text) noexcept;

/// The length of the reply that `buffer` begins with; none while it is incomplete.
[[nodiscard]] std::optional<size_t> findEndOfResponse(std::string_view buffer);

/// RFC 3659, section 4. Throws DlAbortEx.
[[nodiscard]] int64_t parseSizeReply(std::string_view reply);
/// RFC 3659, section 3. Bad when the reply holds no time.
[[nodiscard]] Time parseMdtmReply(std::string_view reply);
/// The port alone: the address in the reply is the server's claim, and never followed.
/// Throws DlRetryEx.
[[nodiscard]] uint16_t parsePasvReply(std::string_view reply);
/// RFC 2428, section 3. 0 when the reply holds no usable port.
[[nodiscard]] uint16_t parseEpsvReply(std::string_view reply);
/// Throws DlAbortEx.
[[nodiscard]] std::string parsePwdReply(std::string_view reply);

/// Gives up the URI over a status that the dialogue has no use for.
[[noreturn]] void throwUnexpectedStatus(int status);

} // namespace korvo::ftp
