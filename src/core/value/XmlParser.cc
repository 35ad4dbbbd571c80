/*
 * Feeds XML to a libxml2 push parser and relays its events to a ParserStateMachine. XmlParser
 * forwards to a Session, whose push() runs the parser; the static handlers find the Session again
 * through the user data and do their work inside dispatch(). The first error stays in error_ and
 * silences later events and chunks until reset(). An exception from the machine is parked in
 * thrown_ and leaves through push().
 */
#include "core/value/XmlParser.h"

#include <libxml/parser.h>

#include <exception>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/CHandle.h"
#include "core/io/readBlocks.h"
#include "core/text/strings.h"

namespace korvo::xml {

namespace {

/// libxml2 counts in ints, and refuses to look megabytes ahead.
constexpr size_t MAX_SLICE = 64 * size_t{1024};

/// libxml2 describes an attribute by five pointers.
enum AttributeField : uint8_t { LOCALNAME, PREFIX, NS_URI, VALUE_BEGIN, VALUE_END, FIELD_COUNT };

/// How "&" arrives in an attribute while entity substitution is off.
constexpr std::string_view AMPERSAND_REFERENCE = "&#38;";

// libxml2 passes null for an absent prefix or namespace, and a string_view must not be built from
// a null pointer.
std::string_view view(const xmlChar* text)
{
  return text == nullptr ? std::string_view() : reinterpret_cast<const char*>(text);
}

// For text that libxml2 delimits by length or end pointer, with no terminating NUL to rely on.
std::string_view view(const xmlChar* text, ptrdiff_t length)
{
  return {reinterpret_cast<const char*>(text), static_cast<size_t>(length)};
}

// xmlFreeParserCtxt() does not free myDoc, so the document has to go first, while the context can
// still be read.
void freeContext(xmlParserCtxt* context)
{
  // An entity declaration makes libxml2 start a document, even with no tree being built.
  xmlFreeDoc(std::exchange(context->myDoc, nullptr));
  xmlFreeParserCtxt(context);
}

/// Some errors, those of encodings for one, bypass a parser's handlers and go to standard error.
class SilenceGlobalErrors {
public:
  SilenceGlobalErrors() { xmlSetGenericErrorFunc(nullptr, ignore); }
  ~SilenceGlobalErrors() { xmlSetGenericErrorFunc(context_, handler_); }
  SilenceGlobalErrors(const SilenceGlobalErrors&) = delete;
  SilenceGlobalErrors& operator=(const SilenceGlobalErrors&) = delete;

private:
  static void ignore(void* /*context*/, const char* /*format*/, ...) {}

  // These initializers run before the constructor's body, so they capture the previous handler and
  // context for the destructor to put back.
  xmlGenericErrorFunc handler_ = xmlGenericError;
  void* context_ = xmlGenericErrorContext;
};

} // namespace

class XmlParser::Session {
public:
  explicit Session(ParserStateMachine& machine) : machine_(machine)
  {
    if (!createContext()) {
      throw std::bad_alloc();
    }
  }

  ssize_t parse(std::string_view chunk, bool last)
  {
    const SilenceGlobalErrors silence;
    // A chunk of 150000 bytes goes in as slices of 65536, 65536 and 18928.
    for (size_t done = 0; done < chunk.size(); done += MAX_SLICE) {
      push(chunk.substr(done, MAX_SLICE), false);
    }
    if (last) {
      // The empty last push tells libxml2 that the input is over, which turns a document still
      // open into an error.
      push({}, true);
    }
    return error_ != 0 ? error_ : static_cast<ssize_t>(chunk.size());
  }

  int reset()
  {
    machine_.reset();
    texts_.clear();
    // A new context also forgets the names and declarations of the last document.
    error_ = createContext() ? 0 : ERR_RESET;
    // After a failed reset the stored ERR_RESET keeps push() away from the unusable context.
    return error_;
  }

private:
  bool createContext()
  {
    xmlSAXHandler handler{};
    // Without this magic number libxml2 would ignore the two namespace-aware element handlers.
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = mlStartElement;
    handler.endElementNs = mlEndElement;
    handler.characters = mlCharacters;
    // The handler table may be local because libxml2 copies it, but `this` is kept as user data,
    // so the Session must not change its address.
    context_.reset(xmlCreatePushParserCtxt(&handler, this, nullptr, 0, nullptr));
    // Setting the options also overrides the process-wide defaults, which a host may have changed.
    return context_ && xmlCtxtUseOptions(context_.get(), XML_PARSE_NONET) == 0;
  }

  void push(std::string_view slice, bool last)
  {
    // Testing error_ first keeps further input from a parser that has failed or was stopped.
    if (error_ == 0 && xmlParseChunk(context_.get(), slice.data(), static_cast<int>(slice.size()),
                                     last ? 1 : 0) != 0) {
      error_ = ERR_XML_PARSE;
    }
    if (thrown_) {
      // The exchange makes the exception surface once; error_ remains set, so later calls return
      // ERR_XML_PARSE.
      std::rethrow_exception(std::exchange(thrown_, nullptr));
    }
  }

  void stop() noexcept
  {
    // Set here as well, so that dispatch() drops any event that still arrives while the parser
    // winds down.
    error_ = ERR_XML_PARSE;
    xmlStopParser(context_.get());
  }

  /// Exceptions must not unwind through libxml2's frames.
  template <typename Handler>
  static void dispatch(void* userData, Handler handle) noexcept
  {
    auto& self = *static_cast<Session*>(userData);
    try {
      if (self.error_ == 0) {
        handle(self);
      }
    } catch (...) {
      self.thrown_ = std::current_exception();
      self.stop();
    }
  }

  static void mlStartElement(void* userData, const xmlChar* localname, const xmlChar* prefix,
                             const xmlChar* nsUri, int /*namespaceCount*/,
                             const xmlChar** /*namespaces*/, int attributeCount,
                             int /*defaultedCount*/, const xmlChar** attributes)
  {
    dispatch(userData, [&](Session& self) {
      // With MAX_DEPTH elements open, one more start tag ends the parse before the machine hears
      // of it.
      if (self.texts_.size() == MAX_DEPTH) {
        self.stop();
        return;
      }
      self.collectAttributes({attributes, static_cast<size_t>(attributeCount) * FIELD_COUNT});
      self.machine_.beginElement(view(localname), view(prefix), view(nsUri), self.attributes_);
      // An entry is added even when the text is not wanted, so that texts_ keeps matching the
      // nesting and mlEndElement() pops the right one.
      auto& text = self.texts_.emplace_back();
      if (self.machine_.needsCharactersBuffering()) {
        text.emplace();
      }
    });
  }

  static void mlEndElement(void* userData, const xmlChar* localname, const xmlChar* prefix,
                           const xmlChar* nsUri)
  {
    dispatch(userData, [&](Session& self) {
      // Unwanted text has no value here and reaches the machine as an empty string.
      std::string text = std::move(self.texts_.back()).value_or("");
      self.texts_.pop_back();
      self.machine_.endElement(view(localname), view(prefix), view(nsUri), std::move(text));
    });
  }

  static void mlCharacters(void* userData, const xmlChar* characters, int length)
  {
    dispatch(userData, [&](Session& self) {
      if (self.texts_.empty()) {
        return;
      }
      // Only the innermost element receives the text. It is appended because libxml2 may deliver
      // one text in several pieces.
      if (auto& text = self.texts_.back()) {
        text->append(view(characters, length));
      }
    });
  }

  void collectAttributes(std::span<const xmlChar*> fields)
  {
    attributes_.clear();
    decodedValues_.clear();
    // The attributes point into these strings, so they must not move.
    decodedValues_.reserve(fields.size() / FIELD_COUNT);
    for (; !fields.empty(); fields = fields.subspan(FIELD_COUNT)) {
      std::string_view value = view(fields[VALUE_BEGIN], fields[VALUE_END] - fields[VALUE_BEGIN]);
      if (value.find('&') != std::string_view::npos) {
        // A value of a&#38;b is decoded to a&b in a string of its own; one without an ampersand
        // remains a view into libxml2's memory.
        value = decodedValues_.emplace_back(util::replace(value, AMPERSAND_REFERENCE, "&"));
      }
      attributes_.push_back(
          {view(fields[LOCALNAME]), view(fields[PREFIX]), view(fields[NS_URI]), value});
    }
  }

  ParserStateMachine& machine_;
  CHandle<xmlParserCtxt, freeContext> context_;
  /// For each open element, its text if that is wanted.
  std::vector<std::optional<std::string>> texts_;
  // Refilled at each start tag that is relayed, which invalidates the views handed out for the one
  // before.
  std::vector<XmlAttr> attributes_;
  std::vector<std::string> decodedValues_;
  std::exception_ptr thrown_;
  int error_ = 0;
};

XmlParser::XmlParser(ParserStateMachine& machine) : session_(std::make_unique<Session>(machine)) {}

// Defined where Session is a complete type, as destroying the unique_ptr requires.
XmlParser::~XmlParser() = default;

ssize_t XmlParser::parseUpdate(std::string_view chunk)
{
  return session_->parse(chunk, false);
}

ssize_t XmlParser::parseFinal(std::string_view chunk)
{
  return session_->parse(chunk, true);
}

int XmlParser::reset()
{
  return session_->reset();
}

bool parseFile(const std::string& path, ParserStateMachine& machine)
{
  XmlParser parser(machine);
  // A parse error makes the callback return false. parseFinal() runs only if readBlocks()
  // succeeds, and catches a file that ends inside the document.
  return readBlocks(path, [&](std::string_view block) { return parser.parseUpdate(block) >= 0; }) &&
         parser.parseFinal() >= 0;
}

} // namespace korvo::xml
