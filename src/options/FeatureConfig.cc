/*
 * Assembles the texts with which the program describes its features, libraries, build and
 * operating system. All but the last are settled at compile time; getOperatingSystemInfo() asks
 * the running kernel.
 */
#include "options/FeatureConfig.h"

#include <ares_version.h>
#include <libxml/xmlversion.h>
#include <openssl/opensslv.h>
#include <sqlite3.h>
#include <sys/utsname.h>
#include <zlib.h>

#include <algorithm>

#include "config.h"
#include "core/text/strings.h"

namespace korvo {

std::string featureSummary()
{
  return strjoin(SUPPORTED_FEATURES, ", ");
}

std::string usedLibs()
{
  // Adjacent literals and macros merge into one string, so a shared library replaced later does
  // not change it.
  return "zlib/" ZLIB_VERSION " libxml2/" LIBXML_DOTTED_VERSION " sqlite3/" SQLITE_VERSION
         " OpenSSL/" OPENSSL_VERSION_STR " c-ares/" ARES_VERSION_STR;
}

std::string usedCompilerAndPlatform()
{
#ifdef __clang__
  const std::string compiler = "clang " __clang_version__;
#else
  const std::string compiler = "gcc " __VERSION__;
#endif
  return util::strip(compiler) + "\n  built by  " KORVO_TARGET_SYSTEM "\n  on        " __DATE__
                                 " " __TIME__;
}

std::string getOperatingSystemInfo()
{
  utsname system{};
  if (uname(&system) != 0) {
    return "Unknown system";
  }
  const std::string_view version = system.version;
  const std::array<std::string_view, 4> fields = {system.sysname, system.release, version,
                                                  system.machine};
  // If the version text already contains the system name, release and machine, it is used alone to
  // avoid repetition. If even one is absent, as "Linux" is from "#1 SMP", all four fields are
  // joined.
  const bool versionSaysAll = std::ranges::all_of(
      fields, [&](std::string_view field) { return version.find(field) != std::string::npos; });
  return versionSaysAll ? std::string(version) : strjoin(fields, " ");
}

} // namespace korvo
