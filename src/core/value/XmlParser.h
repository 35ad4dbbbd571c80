#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/value/ParserStateMachine.h"

namespace korvo::xml {

/// Feeds a state machine from XML that arrives in chunks of any size.
///
/// No DTD is loaded and no entity is known beyond XML's own five. An error stays until reset().
/// What the state machine throws comes out of the call that fed it, and counts as an error too.
class XmlParser {
public:
  static constexpr int ERR_XML_PARSE = -1;
  static constexpr int ERR_RESET = -2;

  /// Elements nested deeper than this are an error.
  static constexpr size_t MAX_DEPTH = 256;

  /// `machine` must outlive the parser.
  explicit XmlParser(ParserStateMachine& machine);
  ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  /// Returns the size of the chunk, or a negative error.
  ssize_t parseUpdate(std::string_view chunk);

  /// Like parseUpdate(), but also fails when the document is incomplete.
  ssize_t parseFinal(std::string_view chunk = {});

  /// Prepares the parser and the state machine for a new document. Returns 0 or ERR_RESET.
  int reset();

private:
  class Session;
  std::unique_ptr<Session> session_;
};

/// False when the file cannot be read or is malformed. "/dev/stdin" reads the standard input.
[[nodiscard]] bool parseFile(const std::string& path, ParserStateMachine& machine);

} // namespace korvo::xml
