#pragma once

#include <string>
#include <vector>

#include "core/error_code.h"
#include "options/OptionParser.h"

namespace korvo {

class Option;

/// Builds the option scopes that a session starts with. Later sources override earlier ones:
///
///   the parent of `option`:  defaults, configuration file, proxy environment variables
///   `option` itself:         program arguments (none if `argc` is 0), `pairs`
///
/// The arguments that are no options are appended to `uris`. A failure is reported on the error
/// console and returned.
///
/// With `standalone`, this also acts on "version" and "help", which end the process, and on
/// "stderr" and "daemon". Without it, "quiet" defaults to true.
[[nodiscard]] error_code::Value option_processing(Option& option, bool standalone,
                                                  std::vector<std::string>& uris, int argc,
                                                  char** argv, const KeyVals& pairs);

} // namespace korvo
