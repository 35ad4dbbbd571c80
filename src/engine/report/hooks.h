#pragma once

#include "options/prefs.h"

namespace korvo {

class Option;
class RequestGroup;

namespace util {

/// Starts the program that `option` names under `pref`, if any, with the download's GID, its
/// number of files and its first path. Does not wait for it.
void executeHookByOptName(const RequestGroup& group, const Option& option, PrefPtr pref);

} // namespace util
} // namespace korvo
