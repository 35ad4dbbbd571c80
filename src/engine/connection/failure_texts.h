#pragma once

#include <string>

#include "core/text/fmt.h"

/// The messages, translated, of failures that HTTP, FTP and their common frame all report.
namespace korvo::failure_texts {

[[nodiscard]] inline std::string unexpectedEof()
{
  return _("Got EOF from the server.");
}

[[nodiscard]] inline std::string resourceNotFound()
{
  return _("Resource not found");
}

[[nodiscard]] inline std::string proxyFailed()
{
  return _("Proxy connection failed.");
}

[[nodiscard]] inline std::string badStatus(int status)
{
  return fmt(_("The response status is not successful. status=%d"), status);
}

[[nodiscard]] inline std::string connectFailed(const std::string& cause)
{
  return fmt(_("Failed to establish connection, cause: %s"), cause.c_str());
}

} // namespace korvo::failure_texts
