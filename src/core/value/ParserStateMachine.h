#pragma once

#include <span>
#include <string>
#include <string_view>

namespace korvo {

/// One attribute of a start tag. Valid only during the beginElement() that receives it.
struct XmlAttr {
  std::string_view localname;
  std::string_view prefix;
  std::string_view nsUri;
  std::string_view value;
};

/// Receives the elements that xml::XmlParser reads. An absent prefix or namespace is empty.
class ParserStateMachine {
public:
  virtual ~ParserStateMachine() = default;

  /// Whether the text of the innermost open element is wanted. Asked once, right after that
  /// element's beginElement().
  [[nodiscard]] virtual bool needsCharactersBuffering() const = 0;

  /// Whether the document has been read to its end.
  [[nodiscard]] virtual bool finished() const = 0;

  virtual void beginElement(std::string_view localname, std::string_view prefix,
                            std::string_view nsUri, std::span<const XmlAttr> attrs) = 0;

  /// `characters` is the element's own text, untrimmed and without that of nested elements.
  virtual void endElement(std::string_view localname, std::string_view prefix,
                          std::string_view nsUri, std::string characters) = 0;

  virtual void reset() = 0;
};

} // namespace korvo
