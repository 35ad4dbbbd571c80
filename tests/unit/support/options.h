#pragma once

#include <memory>

#include "options/Option.h"
#include "options/OptionParser.h"

namespace korvo::test {

/// A scope as a session has it: `values`, each passed through its handler, over a parent that holds
/// every default. No configuration file or proxy variable is read.
[[nodiscard]] std::shared_ptr<Option> makeOption(const KeyVals& values = {});

} // namespace korvo::test
