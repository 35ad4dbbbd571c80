#pragma once

#include <memory>

#include "core/io/OutputFile.h"

namespace korvo::global {

/// The sinks that stand for standard output and standard error. Never null: they discard
/// everything until initConsole(false).
const std::shared_ptr<OutputFile>& cout();
const std::shared_ptr<OutputFile>& cerr();

/// Makes both sinks one discarding sink, or connects them to the process's streams.
void initConsole(bool suppress);

/// Sends what is printed to cout() to cerr() from now on. Standard output stays open.
void redirectStdoutToStderr();

} // namespace korvo::global
