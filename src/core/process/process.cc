#include "core/process/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "core/Exception.h"
#include "core/io/retry.h"
#include "core/log/log.h"
#include "core/text/strings.h"

namespace korvo::util {

void executeHook(const std::string& command, const std::string& gid, size_t numFiles,
                 const std::string& firstFilePath)
{
  const std::string count = std::to_string(numFiles);
  KV_LOG_INFO("Executing user command: %s %s %s %s", command.c_str(), gid.c_str(), count.c_str(),
              firstFilePath.c_str());

  // Made beforehand: in a host with threads the child must not allocate.
  const std::string failure = "Could not execute user command: " + command;
  const pid_t child = fork();
  if (child == 0) {
    // A session ignores these, which outlasts exec. The command could not learn that a program it
    // ran has failed, and its pipelines would not end when their readers do.
    std::signal(SIGCHLD, SIG_DFL);
    std::signal(SIGPIPE, SIG_DFL);
    execlp(command.c_str(), command.c_str(), gid.c_str(), count.c_str(), firstFilePath.c_str(),
           nullptr);
    std::perror(failure.c_str());
    _exit(EXIT_FAILURE);
  }
  if (child == -1) {
    KV_LOG_ERROR("fork() failed. Cannot execute user command.");
  }
}

void setGlobalSignalHandler(int signal, const sigset_t& mask, void (*handler)(int), int flags)
{
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = mask;
  action.sa_flags = flags;
  if (sigaction(signal, &action, nullptr) != 0) {
    KV_LOG_ERROR("sigaction() failed for signal %d: %s", signal, safeStrerror(errno).c_str());
  }
}

void make_fd_cloexec(int fd) noexcept
{
  const int flags = retryOnEintr([fd] { return fcntl(fd, F_GETFD); });
  if (flags != -1) {
    retryOnEintr([&] { return fcntl(fd, F_SETFD, flags | FD_CLOEXEC); });
  }
}

AlignedMemory allocateAlignedMemory(size_t alignment, size_t size)
{
  void* memory = nullptr;
  if (const int error = posix_memalign(&memory, alignment, size); error != 0) {
    throw FatalException(fmt("Error in posix_memalign: %s", safeStrerror(error).c_str()));
  }
  return AlignedMemory(static_cast<uint8_t*>(memory));
}

} // namespace korvo::util
