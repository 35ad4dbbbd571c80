#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/value/ParserStateMachine.h"
#include "metalink/MetalinkParserController.h"

namespace korvo {

struct MetalinkParserState;

/// Reads a Metalink 3 or 4 document from the XML parser's events. A document of any other kind
/// yields no entries and no errors.
class MetalinkParserStateMachine final : public ParserStateMachine {
public:
  /// Relative links are resolved against `baseUri`, which may be empty.
  explicit MetalinkParserStateMachine(std::string baseUri);

  [[nodiscard]] bool needsCharactersBuffering() const override;
  [[nodiscard]] bool finished() const override { return stack_.empty(); }
  void beginElement(std::string_view localname, std::string_view prefix, std::string_view nsUri,
                    std::span<const XmlAttr> attrs) override;
  void endElement(std::string_view localname, std::string_view prefix, std::string_view nsUri,
                  std::string characters) override;
  void reset() override;

  /// Whether the document breaks a rule of RFC 5854, and must not be used.
  [[nodiscard]] bool hasErrors() const noexcept { return !controller_.getErrors().empty(); }
  [[nodiscard]] std::string getErrorString() const;

  [[nodiscard]] Metalinker getResult() { return controller_.getResult(); }

private:
  [[nodiscard]] const MetalinkParserState* findState(std::string_view localname,
                                                     std::string_view nsUri) const;

  MetalinkParserController controller_;
  /// One state for each open element; null for those that are skipped.
  std::vector<const MetalinkParserState*> stack_;
  std::string rootNsUri_;
};

} // namespace korvo
