#include "options/OptionHandler.h"

#include "core/io/OutputFile.h"
#include "core/text/fmt.h"
#include "core/text/strings.h"
#include "options/OptionExceptions.h"

namespace korvo {

namespace {

/// Values end up in request headers and in the lines of the session file, where any of these would
/// let one value pose as further ones.
constexpr std::string_view FORBIDDEN_IN_VALUES{"\r\n\0", 3};

} // namespace

void OptionHandler::parse(Option& option, std::string_view value) const
{
  if (!getCumulative()) {
    parseItem(option, value);
    return;
  }
  for (const std::string_view item : util::splitIter(value, '\n')) {
    parseItem(option, item);
  }
}

void OptionHandler::parseItem(Option& option, std::string_view value) const
{
  if (value.find_first_of(FORBIDDEN_IN_VALUES) != std::string_view::npos) {
    throw OptionHandlerException(
        getPref(), DlAbortEx(fmt(_("%s must not contain a line break or a NUL byte."), getName())));
  }
  store(option, value);
}

void OptionHandler::parseDefaultValue(Option& option) const
{
  if (!getDefaultValue().empty()) {
    store(option, getDefaultValue());
  }
}

void OptionHandler::store(Option& option, std::string_view value) const
{
  try {
    parseArg(option, value);
  } catch (const OptionHandlerException&) {
    // From a handler that this one passed the value on to, which has named its own option.
    throw;
  } catch (const Exception& e) {
    throw OptionHandlerException(getPref(), e);
  }
}

bool OptionHandler::isSecret(std::string_view /*value*/) const
{
  return getEraseAfterParse();
}

std::string OptionHandler::toTagString() const
{
  return joinHelpTags(traits_.tags);
}

void write(OutputFile& out, const OptionHandler& handler)
{
  out.printf("%s\n\n", handler.getDescription().c_str());
  if (const std::string values = handler.createPossibleValuesString(); !values.empty()) {
    out.printf("%s%s\n", _("                              Possible Values: "), values.c_str());
  }
  if (const std::string& value = handler.getDefaultValue(); !value.empty()) {
    out.printf("%s%s\n", _("                              Default: "), value.c_str());
  }
  out.printf("%s%s\n", _("                              Tags: "), handler.toTagString().c_str());
}

} // namespace korvo
