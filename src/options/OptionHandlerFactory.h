#pragma once

#include <memory>
#include <vector>

#include "options/OptionHandler.h"

namespace korvo::OptionHandlerFactory {

/// One handler for each row of the tables under table/, in no particular order.
[[nodiscard]] std::vector<std::unique_ptr<OptionHandler>> createOptionHandlers();

} // namespace korvo::OptionHandlerFactory
