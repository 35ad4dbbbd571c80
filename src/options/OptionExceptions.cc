/*
 * Defines the errors for an option whose processing failed and for an unknown option; both carry
 * OPTION_ERROR.
 */
#include "options/OptionExceptions.h"

#include <utility>

#include "core/text/fmt.h"

namespace korvo {

// Keeps the original exception as the cause, so its details survive beneath the general message.
OptionHandlerException::OptionHandlerException(PrefPtr pref, const Exception& cause, Place place)
    : RecoverableException(
          fmt(_("We encountered a problem while processing the option '--%s'."), pref->name),
          error_code::OPTION_ERROR, cause, place),
      pref_(pref)
{}

std::shared_ptr<const Exception> OptionHandlerException::copy() const
{
  // Copying as the concrete type preserves pref_ as well.
  return std::make_shared<OptionHandlerException>(*this);
}

// The base class is initialised first, so the message is formatted before the string is moved
// away.
UnknownOptionException::UnknownOptionException(std::string unknownOption, Place place)
    : RecoverableException(fmt(_("Unknown option '%s'"), unknownOption.c_str()),
                           error_code::OPTION_ERROR, place),
      unknownOption_(std::move(unknownOption))
{}

std::shared_ptr<const Exception> UnknownOptionException::copy() const
{
  return std::make_shared<UnknownOptionException>(*this);
}

} // namespace korvo
