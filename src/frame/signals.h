#pragma once

namespace korvo {

/// Turns SIGINT, SIGTERM and SIGHUP into halt requests (see HaltState). Ignores SIGPIPE, and
/// SIGCHLD so that nobody has to wait for the hooks.
void setupSignalHandlers();

/// Gives those five signals their default dispositions.
void resetSignalHandlers();

} // namespace korvo
