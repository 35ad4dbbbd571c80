/*
 * Locates the default files, turns names from outside into path components, and creates
 * directories and files on disk. Both default-file getters go through findOwnFile, which builds on
 * getHomeDir and getXDGDir. createSafePath picks an escaping by the content of the name, and its
 * two-argument form joins the result to a directory with applyDir. Index lines are cut apart by
 * createIndexPaths and read one at a time by parseIndexPath.
 */
#include "core/io/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "core/Exception.h"
#include "core/io/BinaryStream.h"
#include "core/io/File.h"
#include "core/io/descriptors.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "core/text/numbers.h"
#include "core/text/strings.h"

namespace korvo::util {

namespace {

std::string findOwnFile(const char* name, const char* xdgVariable, const char* xdgFallback)
{
  const std::string home = getHomeDir();
  std::string path = home + "/.korvo/" + name;
  if (File(path).exists()) {
    return path;
  }
  // This path is returned unchecked, so it may name a file that does not exist yet. With
  // HOME=/home/u and no XDG variable, the config file becomes /home/u/.config/korvo/korvo.conf.
  return getXDGDir(xdgVariable, home + xdgFallback) + "/korvo/" + name;
}

bool isDotName(std::string_view name)
{
  return name == "." || name == "..";
}

} // namespace

std::string getHomeDir()
{
  if (const char* home = std::getenv("HOME")) {
    return home;
  }
  // Reached only when HOME is unset; an empty HOME is returned as it is.
  const passwd* user = getpwuid(geteuid());
  return makeString(user != nullptr ? user->pw_dir : nullptr);
}

std::string getXDGDir(const char* variable, std::string_view fallback)
{
  const char* value = std::getenv(variable);
  return std::string(value != nullptr && value[0] == '/' ? value : fallback);
}

std::string getConfigFile()
{
  return findOwnFile("korvo.conf", "XDG_CONFIG_HOME", "/.config");
}

std::string getDHTFile(bool ipv6)
{
  return findOwnFile(ipv6 ? "dht6.dat" : "dht.dat", "XDG_CACHE_HOME", "/.cache");
}

std::string applyDir(std::string_view dir, std::string_view name)
{
  std::string path(dir.empty() ? "." : dir);
  // The root already ends in the separator: "/" and "a" give "/a", not "//a".
  if (path != "/") {
    path += '/';
  }
  path += name;
  return path;
}

std::string fixTaintedBasename(std::string_view name)
{
  // escapePath leaves "%" alone, so the "%2F" made here is not escaped a second time.
  return escapePath(replace(name, "/", "%2F"));
}

std::string createSafePath(std::string_view name)
{
  // Neither escaping below touches a dot, so these two names need their own: ".." becomes
  // "%2E%2E".
  if (isDotName(name)) {
    return replace(name, ".", "%2E");
  }
  return isUtf8(name) ? fixTaintedBasename(name) : percentEncode(name);
}

std::string createSafePath(std::string_view dir, std::string_view name)
{
  return applyDir(dir, createSafePath(name));
}

bool detectDirTraversal(std::string_view path)
{
  // Whole components are compared, so "a/../b" is refused while "a..b" passes.
  return path.starts_with('/') || path.ends_with('/') || std::ranges::any_of(path, isControl) ||
         std::ranges::any_of(splitIter(path, '/'), isDotName);
}

void mkdirs(const std::string& path)
{
  const File dir(path);
  if (dir.isDir() || dir.mkdirs()) {
    return;
  }
  // Saved at once, because the second isDir() may change errno. That check accepts a directory
  // which someone else made in the meantime.
  const int errNum = errno;
  if (!dir.isDir()) {
    throw DlAbortEx(errNum,
                    fmt(_("Failed to make the directory %s, cause: %s"), path.c_str(),
                        safeStrerror(errNum).c_str()),
                    error_code::DIR_CREATE_ERROR);
  }
}

bool saveAs(const std::string& path, std::string_view data, bool overwrite, FileAccess access)
{
  if (!overwrite && File(path).exists()) {
    return false;
  }
  File temporary(path + TEMP_SUFFIX);
  UniqueFd out = openDescriptor(temporary.getPath(), IOFile::WRITE, access);
  // The order matters: the data is synced and the descriptor closed before the rename, so a
  // failure in any earlier step leaves `path` untouched.
  return out && writeAll(out.get(), data) && syncIfRegular(out.get()) && out.close() &&
         temporary.renameTo(path);
}

std::string toString(BinaryStream& stream)
{
  std::string content;
  std::array<uint8_t, 2_KiB> block;
  // The length gathered so far is also the next read offset; a read of zero bytes ends the loop.
  while (const size_t length = stream.readData(block, static_cast<int64_t>(content.size()))) {
    content += asChars(ByteView(block).first(length));
  }
  return content;
}

IndexPath parseIndexPath(std::string_view line)
{
  const auto [indexText, path] = divide(line, '=');
  const std::optional<uint32_t> index = parseUIntNoThrow(indexText);
  if (!index) {
    throw DlAbortEx("Bad path index");
  }
  if (path.empty()) {
    throw DlAbortEx(fmt("Path with index=%u is empty.", *index));
  }
  return {*index, std::string(path)};
}

std::vector<IndexPath> createIndexPaths(std::string_view lines)
{
  std::vector<IndexPath> indexPaths;
  while (!lines.empty()) {
    const auto [line, rest] = divide(lines, '\n', false);
    indexPaths.push_back(parseIndexPath(line));
    lines = rest;
  }
  return indexPaths;
}

} // namespace korvo::util
