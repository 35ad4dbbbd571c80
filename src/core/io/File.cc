/*
 * Answers questions about a path with stat() and changes what lies there with plain system calls.
 * The type, size and time queries share statusOf(), whose zeroed result makes a missing path
 * neither a file nor a directory. Only renameTo() alters the stored path. mkdirs() works from the
 * outermost component inwards, with one makeDirectory() call for each, and stops at the first
 * failure.
 */
#include "core/io/File.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/log/log.h"
#include "core/text/strings.h"

namespace korvo {

namespace {

/// All zeros for a path that does not exist.
struct stat statusOf(const std::string& path)
{
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    status = {};
  }
  return status;
}

bool makeDirectory(const std::string& path)
{
  KV_LOG_DEBUG("Making directory %s", path.c_str());
  if (File::isDir(path)) {
    KV_LOG_DEBUG("%s exists and is a directory.", path.c_str());
    return true;
  }
  // Another process may be making the same parents.
  if (mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && File::isDir(path))) {
    return true;
  }
  KV_LOG_DEBUG("Failed to create %s", path.c_str());
  return false;
}

} // namespace

bool File::exists() const
{
  struct stat status {};
  return stat(path_.c_str(), &status) == 0;
}

bool File::exists(std::string& error) const
{
  if (exists()) {
    return true;
  }
  // errno still holds the reason from the stat() call in exists().
  error = fmt("Could not get file status: %s", util::safeStrerror(errno).c_str());
  return false;
}

bool File::isFile() const
{
  return S_ISREG(mode());
}

bool File::isDir(const std::string& path)
{
  return S_ISDIR(statusOf(path).st_mode);
}

int64_t File::size() const
{
  return statusOf(path_).st_size;
}

unsigned File::mode() const
{
  return statusOf(path_).st_mode;
}

Time File::getModifiedTime() const
{
  return Time(statusOf(path_).st_mtime);
}

bool File::remove() const
{
  // A path that cannot be examined has mode 0, which is neither kind, so nothing is removed.
  const unsigned kind = mode();
  return S_ISREG(kind) ? unlink(path_.c_str()) == 0 : S_ISDIR(kind) && rmdir(path_.c_str()) == 0;
}

bool File::mkdirs() const
{
  if (isDir()) {
    errno = EEXIST;
    return false;
  }
  for (size_t end = 1; end <= path_.size(); ++end) {
    // A prefix ends where a name stops, so repeated slashes add no step: "/a//b" makes "/a", then
    // "/a//b".
    const bool endsComponent = path_[end - 1] != '/' && (end == path_.size() || path_[end] == '/');
    if (endsComponent && !makeDirectory(path_.substr(0, end))) {
      return false;
    }
  }
  return true;
}

bool File::renameTo(const std::string& destination)
{
  if (std::rename(path_.c_str(), destination.c_str()) != 0) {
    return false;
  }
  path_ = destination;
  return true;
}

bool File::utime(const Time& accessTime, const Time& modificationTime) const
{
  const timeval times[] = {{accessTime.getTimeFromEpoch(), 0},
                           {modificationTime.getTimeFromEpoch(), 0}};
  return utimes(path_.c_str(), times) == 0;
}

std::string File::getBasename() const
{
  // Without a slash rfind() gives npos, and npos + 1 wraps to 0, which keeps the whole path.
  return path_.substr(path_.rfind('/') + 1);
}

std::string File::getDirname() const
{
  const size_t slash = path_.rfind('/');
  if (slash == std::string::npos) {
    return path_.empty() ? "" : ".";
  }
  // A slash at position 0 is itself the directory: "/a" gives "/", while "/a/b" gives "/a".
  return slash == 0 ? "/" : path_.substr(0, slash);
}

std::string File::getCurrentDir()
{
  char buffer[2048];
  return getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : ".";
}

} // namespace korvo
