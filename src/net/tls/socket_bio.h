#pragma once

#include <openssl/bio.h>

namespace korvo {

/// A BIO over a socket that it does not own; null on a failure. Unlike OpenSSL's own socket BIO it
/// never raises SIGPIPE, which would kill a host program that has not ignored the signal.
[[nodiscard]] BIO* newSocketBio(int socket);

} // namespace korvo
