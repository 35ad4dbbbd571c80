#pragma once

#include <string>

#include "korvo/korvo.h"
#include "options/OptionHandler.h"

// Options on their way from and to the host. Hidden options do not exist for it, and the
// remote-control secrets are never handed back.

namespace korvo {

/// One of the handler's flags, such as &OptionHandler::getInitialOption.
using OptionFilter = bool (OptionHandler::*)() const noexcept;

/// Parses into `target` the pairs whose handlers pass `filter`, and skips the others.
/// Throws OptionHandlerException.
void apiGatherOption(Option& target, const KeyVals& pairs, OptionFilter filter);

/// Empty for a name that the host may not read.
[[nodiscard]] const std::string& apiGetOption(const Option& option, const std::string& name);

/// The defined options in the order of their identifiers: all, or those that pass `filter`.
[[nodiscard]] KeyVals apiListOptions(const Option& option, OptionFilter filter = nullptr);

} // namespace korvo
