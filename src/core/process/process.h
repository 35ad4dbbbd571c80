#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/CHandle.h"

namespace korvo::util {

/// Starts `command`, one program name that no shell sees, with the other three as its arguments,
/// and does not wait for it. Failures are logged or printed, never thrown.
void executeHook(const std::string& command, const std::string& gid, size_t numFiles,
                 const std::string& firstFilePath);

/// Installs `handler` (or SIG_IGN, SIG_DFL) with sigaction. A failure is logged.
void setGlobalSignalHandler(int signal, const sigset_t& mask, void (*handler)(int), int flags);

/// For descriptors that other libraries made; our own are opened close-on-exec from the start.
void make_fd_cloexec(int fd) noexcept;

using AlignedMemory = CHandle<uint8_t[], free>;

/// Uninitialised memory. Throws FatalException.
[[nodiscard]] AlignedMemory allocateAlignedMemory(size_t alignment, size_t size);

} // namespace korvo::util
