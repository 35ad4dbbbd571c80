#pragma once

#include <cstdint>

#include "core/Exception.h"
#include "options/Option.h"
#include "options/prefs.h"

// What a scope of options demands of a peer connection.

namespace korvo {

/// How the payload travels. The values are the bits of the handshake's crypto fields.
enum class CryptoType : uint8_t {
  /// No encryption handshake took place.
  NONE = 0,
  PLAIN_TEXT = 1,
  ARC4 = 2,
};

/// Whether a connection may do without the encryption handshake.
[[nodiscard]] inline bool allowsLegacyHandshake(const Option& option) noexcept
{
  return !option.getAsBool(PREF_BT_FORCE_ENCRYPTION) && !option.getAsBool(PREF_BT_REQUIRE_CRYPTO);
}

/// Whether the encryption handshake may settle on an unencrypted payload.
[[nodiscard]] inline bool allowsPlainText(const Option& option) noexcept
{
  return !option.getAsBool(PREF_BT_FORCE_ENCRYPTION) &&
         option.get(PREF_BT_MIN_CRYPTO_LEVEL) == V_PLAIN;
}

/// Throws DlAbortEx unless the options accept a connection of this type.
inline void checkCryptoType(CryptoType type, const Option& option)
{
  if (type == CryptoType::NONE && !allowsLegacyHandshake(option)) {
    throw DlAbortEx("The legacy BitTorrent handshake is not acceptable by the preference.");
  }
  if (type == CryptoType::PLAIN_TEXT && !allowsPlainText(option)) {
    throw DlAbortEx("An unencrypted payload is not acceptable by the preference.");
  }
}

} // namespace korvo
