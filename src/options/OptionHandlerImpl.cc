/*
 * Checks option texts and stores the accepted ones, with one parseArg for each kind of value.
 * OptionHandler::store calls parseArg both for given values and for defaults, and wraps what it
 * throws in an OptionHandlerException that carries the option. Each parseArg therefore finishes
 * its checks before it first writes to the Option, so a refused text changes nothing there. The
 * handlers keep no state between calls; a handler may write several entries or pass the text on to
 * another handler.
 */
#include "options/OptionHandlerImpl.h"

#include <algorithm>
#include <tuple>

#include "core/Exception.h"
#include "core/crypto/MessageDigest.h"
#include "core/io/File.h"
#include "core/io/paths.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "core/text/numbers.h"
#include "core/text/strings.h"
#include "core/uri/uri.h"
#include "options/Option.h"

namespace korvo {

namespace {

/// "<option> must be ..."
DlAbortEx refusal(const OptionHandler& handler, const std::string& sentence,
                  Exception::Place place = Exception::Place::current())
{
  // The inner parentheses build a std::string first; the name is a const char*, and adding a char
  // to it would be pointer arithmetic.
  return DlAbortEx(handler.getName() + (' ' + sentence), place);
}

bool contains(const std::vector<std::string_view>& words, std::string_view word)
{
  return std::ranges::find(words, word) != words.end();
}

// Shows NO_BOUND as "*", so a range from 1 without a maximum reads "1-*".
std::string formatBound(int64_t bound)
{
  return bound == NO_BOUND ? "*" : std::to_string(bound);
}

// Any negative bound counts as none here, not just -1, in step with the tests in
// FloatNumberOptionHandler::parseArg.
std::string formatBound(double bound)
{
  return bound < 0 ? "*" : util::formatFixed(bound, 1);
}

} // namespace

void BooleanOptionHandler::parseArg(Option& option, std::string_view arg) const
{
  if (arg.empty() && getArgType() != ARG_REQUIRED) {
    arg = KV_V_TRUE;
  }
  if (arg != KV_V_TRUE && arg != KV_V_FALSE) {
    throw refusal(*this, _("must be either 'true' or 'false'."));
  }
  option.put(getPref(), arg);
}

std::string IntegerRangeOptionHandler::createPossibleValuesString() const
{
  return fmt("%d-%d", min_, max_);
}

void IntegerRangeOptionHandler::parseArg(Option& option, std::string_view arg) const
{
  const SegList<int> values = util::parseIntSegments(arg);
  // Segments are half open: "5-7" comes as first 5 and end 8, so the last number to compare with
  // max_ is end - 1, here 7.
  for (const auto& [first, end] : values.getSegments()) {
    if (first < min_ || end - 1 > max_) {
      throw refusal(*this, fmt(_("must be between %d and %d."), min_, max_));
    }
  }
  if (values.hasNext()) {
    option.put(getPref(), arg);
  }
}

std::string NumberOptionHandler::createPossibleValuesString() const
{
  return formatBound(min_) + '-' + formatBound(max_);
}

void NumberOptionHandler::parseArg(Option& option, std::string_view arg) const
{
  const auto number = util::parseLLIntNoThrow(arg);
  if (!number) {
    throw DlAbortEx(fmt("Bad number %s", std::string(arg).c_str()));
  }
  storeNumber(option, *number);
}

// NO_BOUND switches a limit off, so -1 cannot itself be a limit. With min_ 1 and max_ 16, the
// number 16 is stored and 17 gets the last message.
void NumberOptionHandler::storeNumber(Option& option, int64_t number) const
{
  if ((min_ == NO_BOUND || number >= min_) && (max_ == NO_BOUND || number <= max_)) {
    option.put(getPref(), std::to_string(number));
  } else if (min_ == NO_BOUND) {
    // With no minimum, only the maximum can have been broken, so the message names that alone.
    throw refusal(*this, fmt(_("must be smaller than or equal to %ld."), max_));
  } else if (max_ == NO_BOUND) {
    throw refusal(*this, fmt(_("must be greater than or equal to %ld."), min_));
  } else {
    throw refusal(*this, fmt(_("must be between %ld and %ld."), min_, max_));
  }
}

void UnitNumberOptionHandler::parseArg(Option& option, std::string_view arg) const
{
  // The unit is resolved first, so the bounds are compared in bytes.
  storeNumber(option, util::getRealSize(arg));
}

std::string FloatNumberOptionHandler::createPossibleValuesString() const
{
  return formatBound(min_) + '-' + formatBound(max_);
}

void FloatNumberOptionHandler::parseArg(Option& option, std::string_view arg) const
{
  const double number = util::parseLeadingDouble(std::string(arg));
  if ((min_ < 0 || number >= min_) && (max_ < 0 || number <= max_)) {
    // The text is stored rather than the parsed number, so reformatting cannot change its digits.
    option.put(getPref(), arg);
    return;
  }
  // The bounds go in as text, because "%f" would follow the host's locale.
  const std::string min = formatBound(min_);
  const std::string max = formatBound(max_);
  if (min_ < 0) {
    throw refusal(*this, fmt(_("must be smaller than or equal to %s."), max.c_str()));
  }
  if (max_ < 0) {
    throw refusal(*this, fmt(_("must be greater than or equal to %s."), min.c_str()));
  }
  throw refusal(*this, fmt(_("must be between %s and %s."), min.c_str(), max.c_str()));
}

void DefaultOptionHandler::parseArg(Option& option, std::string_view arg) const
{
  if (arg.empty() && !allowEmpty_) {
    throw DlAbortEx("Empty string is not allowed");
  }
  option.put(getPref(), arg);
}

void CumulativeOptionHandler::parseArg(Option& option, std::string_view arg) const
{
  // The newline ends the item: "a" followed by "b" adds two lines, the form that
  // OptionHandler::parse splits again.
  option.append(getPref(), std::string(arg) + '\n');
}

void IndexOutOptionHandler::parseArg(Option& option, std::string_view arg) const
{
  // Parsed only as a check, and before the append, so that a malformed item never joins the
  // earlier ones.
  std::ignore = util::parseIndexPath(arg);
  CumulativeOptionHandler::parseArg(option, arg);
}

void ChecksumOptionHandler::parseArg(Option& option, std::string_view arg) const
{
  const auto [type, digest] = util::divide(arg, '=');
  // An empty list leaves the type to isValidHash. The list is compared with the type as written;
  // only the digest check lowers its case.
  if (!acceptableTypes_.empty() && !contains(acceptableTypes_, type)) {
    throw DlAbortEx(fmt("Checksum type %s is not acceptable", std::string(type).c_str()));
  }
  if (!MessageDigest::isValidHash(util::toLower(type), digest)) {
    throw DlAbortEx(_("Unrecognized checksum"));
  }
  option.put(getPref(), arg);
}

std::string ParameterOptionHandler::createPossibleValuesString() const
{
  return strjoin(validValues_, ", ");
}

void ParameterOptionHandler::parseArg(Option& option, std::string_view arg) const
{
  if (!contains(validValues_, arg)) {
    throw refusal(*this, _("must be one of the following:") +
                             ('\'' + strjoin(validValues_, "' '") + "' "));
  }
  option.put(getPref(), arg);
}

void HostPortOptionHandler::parseArg(Option& option, std::string_view arg) const
{
  const auto parts = uri::parse("http://" + std::string(arg.substr(0, arg.find('#'))));
  if (!parts) {
    throw DlAbortEx(_("Unrecognized format"));
  }
  option.put(getPref(), arg);
  option.put(hostPref_, parts->host);
  option.put(portPref_, std::to_string(parts->port));
}

// An '@' shows that the proxy carries credentials. This replaces the base class's test, so
// FLAG_ERASE_AFTER_PARSE is not consulted.
bool HttpProxyOptionHandler::isSecret(std::string_view value) const
{
  return value.find('@') != std::string_view::npos;
}

void HttpProxyOptionHandler::parseArg(Option& option, std::string_view arg) const
{
  if (arg.empty()) {
    option.put(getPref(), arg);
    return;
  }
  const bool hasScheme =
      arg.starts_with("http://") || arg.starts_with("https://") || arg.starts_with("ftp://");
  auto parts = uri::parse(std::string(hasScheme ? "" : "http://").append(arg));
  if (!parts) {
    throw DlAbortEx(_("unrecognized proxy format"));
  }
  parts->protocol = "http";
  option.put(getPref(), uri::construct(*parts));
}

void LocalFilePathOptionHandler::parseArg(Option& option, std::string_view arg) const
{
  // Comes before the file checks, so mustExist does not apply to standard input. Where it is not
  // accepted, "-" is an ordinary file name.
  if (rules_.acceptStdin && arg == "-") {
    option.put(getPref(), "/dev/stdin");
    return;
  }
  constexpr std::string_view home = "${HOME}";
  const File file(arg.find(home) == std::string_view::npos
                      ? std::string(arg)
                      : util::replace(arg, home, util::getHomeDir()));
  // Without mustExist the disk is not consulted, so a path that does not exist yet is accepted.
  if (rules_.mustExist) {
    if (std::string error; !file.exists(error)) {
      throw DlAbortEx(error);
    }
    if (file.isDir()) {
      throw DlAbortEx(fmt(_("Is '%s' a file?"), std::string(arg).c_str()));
    }
  }
  option.put(getPref(), file.getPath());
}

void PrioritizePieceOptionHandler::parseArg(Option& option, std::string_view arg) const
{
  std::ignore = util::parsePrioritizedSizes(arg);
  option.put(getPref(), arg);
}

// The empty text, "true" and "false" skip the block and leave the coefficients untouched. "5:25"
// stores "5" and "25" under the coefficient options and "true" under the option itself. "5" has no
// B and is refused, while ":25" passes with an empty A.
void OptimizeConcurrentDownloadsOptionHandler::parseArg(Option& option, std::string_view arg) const
{
  if (!arg.empty() && arg != KV_V_TRUE && arg != KV_V_FALSE) {
    const auto [a, b] = util::divide(arg, ':');
    if (b.empty()) {
      throw refusal(*this, _("must be either 'true', 'false' or a pair numeric coefficients A and "
                             "B under the form 'A:B'."));
    }
    // Both are checked before either is stored, so a bad B cannot leave a new A behind.
    for (const std::string_view coefficient : {a, b}) {
      if (!coefficient.empty() && !util::parseDoubleNoThrow(coefficient)) {
        throw DlAbortEx(fmt("Bad number '%s'", std::string(coefficient).c_str()));
      }
    }
    option.put(PREF_OPTIMIZE_CONCURRENT_DOWNLOADS_COEFFA, a);
    option.put(PREF_OPTIMIZE_CONCURRENT_DOWNLOADS_COEFFB, b);
  }
  option.put(getPref(), arg == KV_V_FALSE ? KV_V_FALSE : KV_V_TRUE);
}

// Bases are initialised before members, so the traits are copied while `deprecated` still owns the
// handler, and only then does it move into deprecated_. The added tag changes the copy alone.
DeprecatedOptionHandler::DeprecatedOptionHandler(std::unique_ptr<OptionHandler> deprecated,
                                                 Fate fate)
    : OptionHandler(deprecated->traits_), deprecated_(std::move(deprecated)), fate_(fate)
{
  traits_.tags |= 1U << TAG_DEPRECATED;
}

// A replacement takes precedence over stillWorks. Either way the other handler's parseItem applies
// its own checks and stores under its own option, and a refusal names that option, because
// OptionHandler::store lets an OptionHandlerException through unchanged. A non-empty default comes
// this way too.
void DeprecatedOptionHandler::parseArg(Option& option, std::string_view arg) const
{
  if (fate_.replacement != nullptr) {
    KV_LOG_WARN(_("--%s option is deprecated. Use --%s option instead. %s"), getName(),
                fate_.replacement->getName(), fate_.additionalMessage);
    fate_.replacement->parseItem(option, arg);
  } else if (fate_.stillWorks) {
    KV_LOG_WARN(_("--%s option will be deprecated in the future release. %s"), getName(),
                fate_.additionalMessage);
    deprecated_->parseItem(option, arg);
  } else {
    KV_LOG_WARN(_("--%s option is deprecated. %s"), getName(), fate_.additionalMessage);
  }
}

} // namespace korvo
