#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvo {

/// The extensions of BEP 10 that we speak.
enum BtExtension : uint8_t { UT_METADATA, UT_PEX, MAX_EXTENSION };

inline constexpr std::array<std::string_view, MAX_EXTENSION> EXTENSION_NAMES{"ut_metadata",
                                                                             "ut_pex"};

[[nodiscard]] constexpr std::optional<std::string_view> strBtExtension(BtExtension key) noexcept
{
  return key < MAX_EXTENSION ? std::optional(EXTENSION_NAMES[key]) : std::nullopt;
}

/// MAX_EXTENSION for a name that we do not know.
[[nodiscard]] constexpr BtExtension keyBtExtension(std::string_view name) noexcept
{
  for (const auto key : {UT_METADATA, UT_PEX}) {
    if (name == EXTENSION_NAMES[key]) {
      return key;
    }
  }
  return MAX_EXTENSION;
}

/// The message ids that one side of a connection has chosen for the extensions. An id of 0 means
/// "not supported". Keys must be below MAX_EXTENSION.
class ExtensionMessageRegistry {
public:
  using Extensions = std::array<uint8_t, MAX_EXTENSION>;

  [[nodiscard]] uint8_t getExtensionMessageID(BtExtension key) const { return ids_[key]; }
  void setExtensionMessageID(BtExtension key, uint8_t id) { ids_[key] = id; }
  void removeExtension(BtExtension key) { ids_[key] = 0; }

  [[nodiscard]] const Extensions& getExtensions() const noexcept { return ids_; }
  void setExtensions(const Extensions& ids) noexcept { ids_ = ids; }

  [[nodiscard]] std::optional<std::string_view> getExtensionName(uint8_t id) const noexcept
  {
    for (const auto key : {UT_METADATA, UT_PEX}) {
      if (id != 0 && id == ids_[key]) {
        return strBtExtension(key);
      }
    }
    return std::nullopt;
  }

private:
  Extensions ids_{};
};

} // namespace korvo
