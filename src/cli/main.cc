/*
 * Runs the command-line program: prepares the console, builds a context from the arguments, and
 * turns its result or a caught exception into the exit status.
 */
#include <exception>

#include "core/Exception.h"
#include "core/io/OutputFile.h"
#include "core/io/console.h"
#include "frame/Context.h"
#include "frame/Platform.h"

int main(int argc, char** argv)
{
  using namespace korvo;

  global::initConsole(false);
  try {
    // Declared before the context, so it is destroyed after it.
    const Platform platform;
    const Context context(true, argc, argv, {});
    return context.reqinfo ? context.reqinfo->execute() : error_code::FINISHED;
  } catch (const Exception& e) {
    global::cerr()->printf("%s\n", e.stackTrace().c_str());
    return e.getErrorCode();
  } catch (const std::exception& e) {
    global::cerr()->printf("%s\n", e.what());
    return error_code::UNKNOWN_ERROR;
  }
}
