#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/value/ParserStateMachine.h"

namespace korvo {

class MetalinkParserController;

inline constexpr std::string_view METALINK3_NAMESPACE_URI = "http://www.metalinker.org/";
inline constexpr std::string_view METALINK4_NAMESPACE_URI = "urn:ietf:params:xml:ns:metalink";

/// The attributes of a start tag in a document of the namespace `nsUri`.
struct MetalinkAttributes {
  /// Finds one that has no namespace, or the document's.
  [[nodiscard]] std::optional<std::string_view> findAttr(std::string_view localname) const
  {
    for (const XmlAttr& attr : attrs) {
      if (attr.localname == localname && (attr.nsUri.empty() || attr.nsUri == nsUri)) {
        return attr.value;
      }
    }
    return std::nullopt;
  }

  /// The same, with "" for one that is absent.
  [[nodiscard]] std::string_view operator[](std::string_view localname) const
  {
    return findAttr(localname).value_or(std::string_view());
  }

  std::span<const XmlAttr> attrs;
  std::string_view nsUri;
};

/// What one element means. The states of a Metalink version form a tree like the document's; an
/// element that has no state in it is skipped with all its content.
struct MetalinkParserState {
  std::string_view element;
  /// Either may be null. Only an element that has no child states is given its text.
  void (*begin)(MetalinkParserController&, const MetalinkAttributes&) = nullptr;
  void (*end)(MetalinkParserController&, std::string&& text) = nullptr;
  std::span<const MetalinkParserState> children = {};
};

/// The root of Metalink 3, which is read leniently: what is malformed is left out.
[[nodiscard]] const MetalinkParserState& getMetalinkState() noexcept;

/// The root of Metalink 4 (RFC 5854), where a bad attribute fails the whole document.
[[nodiscard]] const MetalinkParserState& getMetalinkStateV4() noexcept;

} // namespace korvo
