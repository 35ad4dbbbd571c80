/*
 * Holds the two process-wide output sinks and swaps them. cout() and cerr() return references to
 * the slots themselves, so a held reference follows later swaps, while a copied pointer keeps the
 * old sink.
 */
#include "core/io/console.h"

#include <cstdio>
#include <utility>

#include "core/Immortal.h"
#include "core/io/BufferedFile.h"

namespace korvo::global {

namespace {

struct Console {
  std::shared_ptr<OutputFile> out = std::make_shared<NullOutputFile>();
  std::shared_ptr<OutputFile> err = out;
  /// Kept whatever `out` becomes, because dropping it would close the process's standard output.
  std::shared_ptr<OutputFile> standardOutput;
};

Console& console()
{
  static Immortal<Console> console;
  return *console;
}

} // namespace

const std::shared_ptr<OutputFile>& cout()
{
  return console().out;
}

const std::shared_ptr<OutputFile>& cerr()
{
  return console().err;
}

void initConsole(bool suppress)
{
  Console& sinks = console();
  if (suppress) {
    sinks.out = sinks.err = std::make_shared<NullOutputFile>();
    return;
  }
  // Made once and reused, so suppressing and then reconnecting does not wrap stdout a second time.
  if (!sinks.standardOutput) {
    sinks.standardOutput = std::make_shared<BufferedFile>(stdout);
  }
  sinks.out = sinks.standardOutput;
  sinks.err = std::make_shared<BufferedFile>(stderr);
}

void redirectStdoutToStderr()
{
  // A later initConsole(false) undoes this.
  console().out = console().err;
}

} // namespace korvo::global
