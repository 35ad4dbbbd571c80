/*
 * Finds the handler for each named option and has it store the value, from program arguments, from
 * "name=value" lines or from pairs. Arguments take two steps: parseArg scans them into a
 * CommandLine, which a parse overload later applies to an Option. The CommandLine points to
 * handlers that the parser owns, so the parser must outlive it. The scan uses getopt_long's global
 * variables, so two scans must not overlap. Unknown names stop a scan with an exception, but in
 * lines and pairs they only cause a warning.
 */
#include "options/OptionParser.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/Immortal.h"
#include "core/log/log.h"
#include "core/text/strings.h"
#include "options/OptionExceptions.h"
#include "options/OptionHandlerFactory.h"

namespace korvo {

namespace {

std::shared_ptr<const OptionParser>& instance()
{
  static Immortal<std::shared_ptr<const OptionParser>> parser;
  return *parser;
}

// Keeps the order of `handlers`, so selections from visible_ come in id order.
template <typename Predicate>
OptionParser::Handlers select(const OptionParser::Handlers& handlers, Predicate wanted)
{
  OptionParser::Handlers selected;
  std::ranges::copy_if(handlers, std::back_inserter(selected), wanted);
  return selected;
}

/// The scanner returns a short option's letter, and for a long option its id plus this.
constexpr int LONG_OPTION_BASE = 256;

// The names point to the prefs' own text, and both tables must live until the last scan.
struct ScannerTables {
  std::string letters;
  std::vector<::option> names;
};

ScannerTables makeScannerTables(const OptionParser::Handlers& handlers)
{
  // Both by OptionHandler::ARG_TYPE.
  constexpr std::array longKinds = {required_argument, optional_argument, no_argument};
  // Indexed by ARG_TYPE, so the order must follow that enum: the letter 'o' gives "o:" for a
  // required value, "o::" for an optional one and "o" for none.
  constexpr std::array shortKinds = {":", "::", ""};

  ScannerTables tables;
  for (const OptionHandler* handler : handlers) {
    tables.names.push_back({handler->getName(), longKinds[handler->getArgType()], nullptr,
                            LONG_OPTION_BASE + static_cast<int>(handler->getPref()->id)});
    if (handler->getShortName() != 0) {
      tables.letters += handler->getShortName();
      tables.letters += shortKinds[handler->getArgType()];
    }
  }
  // getopt_long recognises the end of the table by an entry of zeros.
  tables.names.emplace_back();
  return tables;
}

/// Whether `word` is a long option that stands for no option, or for several.
bool isUnknownLongOption(std::string_view word, const OptionParser::Handlers& handlers)
{
  if (!word.starts_with("--")) {
    return false;
  }
  // A word of dashes alone gives npos, which std::min cuts to the length that remove_prefix
  // allows.
  word.remove_prefix(std::min(word.find_first_not_of('-'), word.size()));
  size_t candidates = 0;
  for (const OptionHandler* handler : handlers) {
    const std::string_view name = handler->getName();
    if (name == word) {
      return false;
    }
    // getopt_long accepts an abbreviation that fits one name. Given the names dir and dry-run,
    // "--di" has one candidate and is known; "--d" has two and "--x" none, so both are unknown.
    candidates += name.starts_with(word) ? 1 : 0;
  }
  return candidates != 1;
}

} // namespace

// Files the handlers by id, which must be within handlers_; a later handler with the same id
// replaces the earlier. visible_ is built afterwards, in id order and without hidden handlers.
OptionParser::OptionParser(std::vector<std::unique_ptr<OptionHandler>> handlers)
{
  for (auto& handler : handlers) {
    const size_t id = handler->getPref()->id;
    handlers_[id] = std::move(handler);
  }
  for (size_t id = 0; id < handlers_.size(); ++id) {
    if (const OptionHandler* handler = findById(id)) {
      visible_.push_back(handler);
    }
  }
}

const std::shared_ptr<const OptionParser>& OptionParser::getInstance()
{
  if (!instance()) {
    instance() = std::make_shared<OptionParser>(OptionHandlerFactory::createOptionHandlers());
  }
  return instance();
}

// Others who hold a copy of the pointer keep the parser alive. The reference from getInstance()
// becomes null, and the next call there builds a new parser.
void OptionParser::deleteInstance() noexcept
{
  instance().reset();
}

const OptionHandler* OptionParser::find(PrefPtr pref) const noexcept
{
  return findById(pref->id);
}

// Null for an id out of range, an empty slot or a hidden handler, so hidden options look unknown
// to callers.
const OptionHandler* OptionParser::findById(size_t id) const noexcept
{
  const OptionHandler* handler = id < handlers_.size() ? handlers_[id].get() : nullptr;
  return handler != nullptr && !handler->isHidden() ? handler : nullptr;
}

const OptionHandler* OptionParser::findByShortName(char letter) const noexcept
{
  const auto found = std::ranges::find(visible_, letter, &OptionHandler::getShortName);
  // Handlers without a short name hold 0, so a search for 0 would otherwise match one of them.
  return letter == 0 || found == visible_.end() ? nullptr : *found;
}

OptionParser::Handlers OptionParser::findByTag(HelpTag tag) const
{
  return select(visible_, [tag](const OptionHandler* handler) { return handler->hasTag(tag); });
}

OptionParser::Handlers OptionParser::findByNameSubstring(std::string_view text) const
{
  return select(visible_, [text](const OptionHandler* handler) {
    return std::string_view(handler->getName()).find(text) != std::string_view::npos;
  });
}

OptionParser::CommandLine OptionParser::parseArg(std::span<char*> arguments) const
{
  const ScannerTables tables = makeScannerTables(visible_);
  const auto scan = [&] {
    return getopt_long(static_cast<int>(arguments.size()), arguments.data(), tables.letters.c_str(),
                       tables.names.data(), nullptr);
  };

  // 0, not 1, makes the scanner also forget a word that an earlier scan left half read.
  optind = 0;
  CommandLine commandLine;
  for (int found = scan(); found != -1; found = scan()) {
    if (found == '?') {
      const char* word = arguments[static_cast<size_t>(optind) - 1];
      // After a bad letter inside a first word such as "-xz", optind is still 1 and `word` is the
      // program's name, which must not be reported as an option.
      if (optind > 1 && isUnknownLongOption(word, visible_)) {
        throw UnknownOptionException(word);
      }
      throw DlAbortEx("Failed to parse command-line options.", error_code::OPTION_ERROR);
    }
    // An id of 12 was registered as 268 and becomes 12 again here. The tables were built from
    // visible_, so the handler is found.
    const OptionHandler* handler = found >= LONG_OPTION_BASE
                                       ? findById(static_cast<size_t>(found - LONG_OPTION_BASE))
                                       : findByShortName(static_cast<char>(found));
    // optarg is null when no value was given, which yields an empty text. Otherwise the span
    // covers the argument itself, so it can be overwritten.
    const std::span<char> value(optarg, optarg != nullptr ? std::strlen(optarg) : 0);
    const std::string_view text(value.data(), value.size());
    commandLine.options.emplace_back(handler, util::stripIter(text));
    // Must follow the line that takes the value, since this overwrites the argument in place.
    if (handler->isSecret(text)) {
      std::ranges::fill(value, '*');
    }
  }
  // By now getopt_long has left optind at the first word that is not an option.
  commandLine.nonOptions.assign(arguments.begin() + optind, arguments.end());
  return commandLine;
}

void OptionParser::parse(Option& option, const CommandLine& commandLine)
{
  for (const auto& [handler, value] : commandLine.options) {
    // One argument is one item, so a line break is refused here even for a cumulative option, not
    // split as OptionHandler::parse would.
    handler->parseItem(option, value);
  }
}

void OptionParser::parse(Option& option, std::string_view lines) const
{
  for (const std::string_view line : util::splitIter(lines, '\n')) {
    const auto [name, value] = util::divide(line, '=');
    if (!line.starts_with('#') && !name.empty()) {
      parseNamed(option, name, value, line);
    }
  }
}

void OptionParser::parse(Option& option, const KeyVals& pairs) const
{
  for (const auto& [name, value] : pairs) {
    parseNamed(option, name, value, name);
  }
}

void OptionParser::parseNamed(Option& option, std::string_view name, std::string_view value,
                              std::string_view source) const
{
  if (const OptionHandler* handler = find(option::k2p(name))) {
    handler->parse(option, value);
  } else {
    // Never the value: the name may be that of a password, mistyped.
    KV_LOG_WARN("Unknown option: %s", std::string(source.substr(0, source.find('='))).c_str());
  }
}

void OptionParser::parseDefaultValues(Option& option) const
{
  // Goes through handlers_ rather than visible_, because hidden options get their defaults too.
  for (const auto& handler : handlers_) {
    if (handler) {
      handler->parseDefaultValue(option);
    }
  }
}

} // namespace korvo
