/*
 * Provides a socket BIO that borrows OpenSSL's standard methods except for writing, which goes
 * through send() with MSG_NOSIGNAL. A closed peer thus yields an error result instead of a signal.
 */
#include "net/tls/socket_bio.h"

#include <sys/socket.h>

#include <cerrno>

#include "core/io/retry.h"

namespace korvo {

namespace {

int writeWithoutSignal(BIO* bio, const char* data, int length)
{
  const auto socket = static_cast<int>(BIO_get_fd(bio, nullptr));
  const ssize_t result =
      retryOnEintr([&] { return send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL); });
  // Flags from an earlier write must go first. Only EAGAIN sets the retry flag, which
  // SSL_get_error() turns into SSL_ERROR_WANT_WRITE.
  BIO_clear_retry_flags(bio);
  if (result < 0 && errno == EAGAIN) {
    BIO_set_retry_write(bio);
  }
  return static_cast<int>(result);
}

/// OpenSSL's socket BIO with another way of writing.
BIO_METHOD* makeMethod()
{
  const BIO_METHOD* standard = BIO_s_socket();
  BIO_METHOD* method = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
  if (method != nullptr) {
    BIO_meth_set_create(method, BIO_meth_get_create(standard));
    BIO_meth_set_destroy(method, BIO_meth_get_destroy(standard));
    BIO_meth_set_ctrl(method, BIO_meth_get_ctrl(standard));
    BIO_meth_set_read(method, BIO_meth_get_read(standard));
    BIO_meth_set_write(method, writeWithoutSignal);
  }
  return method;
}

} // namespace

BIO* newSocketBio(int socket)
{
  // Built once on first use and shared by all these BIOs; a failed creation is remembered as well.
  static const BIO_METHOD* const method = makeMethod();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio != nullptr) {
    BIO_set_fd(bio, socket, BIO_NOCLOSE);
  }
  return bio;
}

} // namespace korvo
