/*
 * Connects the fuzzer's entry points to the target's run, and provides the scratch folder and path
 * check that targets use. HOME is pointed into that folder before the platform and the log are set
 * up, and a RecoverableException from an input ends just that input.
 */
#include "fuzz.h"

#include <filesystem>

#include "core/bytes.h"
#include "core/log/LogFactory.h"
#include "frame/Platform.h"
#include "support/TempDir.h"

namespace korvo::fuzz {

namespace {

const test::TempDir& scratch()
{
  static const test::TempDir directory;
  return directory;
}

} // namespace

std::string scratchPath(std::string_view name)
{
  return scratch() / name;
}

std::string asFile(std::string_view content, std::string_view name)
{
  // Rewriting a file in place would make some file systems flush it to the disk each time.
  std::filesystem::remove(scratchPath(name));
  return scratch().write(name, content);
}

bool staysInside(std::string_view path, std::string_view directory)
{
  // Works on the text alone: "/d/a/../../x" becomes "/x" and fails. The added slash keeps "/dx"
  // from passing for "/d", so `directory` must come without one.
  const std::string normal = std::filesystem::path(path).lexically_normal();
  return path.find('\0') == std::string_view::npos &&
         normal.starts_with(std::string(directory) + '/');
}

} // namespace korvo::fuzz

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
  setenv("HOME", korvo::fuzz::scratchPath("home").c_str(), 1);
  korvo::Platform::setUp();
  korvo::LogFactory::setLogFile("-");
  korvo::LogFactory::setConsoleOutput(false);
  korvo::LogFactory::reconfigure();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  korvo::fuzz::accepts([&] { korvo::fuzz::run(korvo::asChars({data, size})); });
  return 0;
}
