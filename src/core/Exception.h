#pragma once

#include <exception>
#include <memory>
#include <source_location>
#include <string>

#include "core/error_code.h"

namespace korvo {

/// The root of all failures. Handlers choose by class what happens next:
///
///   Exception
///   +- RecoverableException          the engine goes on
///   |  +- DlAbortEx                  give up this URI, connection or operation
///   |  +- DlRetryEx                  try the same URI again
///   |  +- DownloadFailureException   fail the whole download
///   +- FatalException                no command can recover
///
/// An exception never changes once made. Messages do not end in a newline.
class Exception : public std::exception {
public:
  using Place = std::source_location;

  explicit Exception(std::string msg, Place place = Place::current());
  Exception(std::string msg, error_code::Value code, Place place = Place::current());
  /// Takes over the cause's code.
  Exception(std::string msg, const Exception& cause, Place place = Place::current());
  Exception(std::string msg, error_code::Value code, const Exception& cause,
            Place place = Place::current());
  /// `errNum` is the errno behind the failure.
  Exception(int errNum, std::string msg, Place place = Place::current());
  Exception(int errNum, std::string msg, error_code::Value code, Place place = Place::current());

  /// This exception's own message, without its causes.
  [[nodiscard]] const char* what() const noexcept override { return msg_.c_str(); }

  /// One line for this exception and one for each of its causes.
  [[nodiscard]] std::string stackTrace() const;

  /// A copy of the same class that can outlive the handler. It shares the cause.
  [[nodiscard]] virtual std::shared_ptr<const Exception> copy() const = 0;

  [[nodiscard]] error_code::Value getErrorCode() const noexcept { return errorCode_; }
  /// 0 when no system error was recorded.
  [[nodiscard]] int getErrNum() const noexcept { return errNum_; }
  [[nodiscard]] const std::shared_ptr<const Exception>& getCause() const noexcept { return cause_; }

private:
  Place place_;
  int errNum_ = 0;
  std::string msg_;
  error_code::Value errorCode_ = error_code::UNKNOWN_ERROR;
  std::shared_ptr<const Exception> cause_;
};

class RecoverableException : public Exception {
public:
  using Exception::Exception;
  [[nodiscard]] std::shared_ptr<const Exception> copy() const override;
};

class DlAbortEx : public RecoverableException {
public:
  using RecoverableException::RecoverableException;
  [[nodiscard]] std::shared_ptr<const Exception> copy() const override;
};

class DlRetryEx : public RecoverableException {
public:
  using RecoverableException::RecoverableException;
  [[nodiscard]] std::shared_ptr<const Exception> copy() const override;
};

class DownloadFailureException : public RecoverableException {
public:
  using RecoverableException::RecoverableException;
  [[nodiscard]] std::shared_ptr<const Exception> copy() const override;
};

class FatalException : public Exception {
public:
  using Exception::Exception;
  [[nodiscard]] std::shared_ptr<const Exception> copy() const override;
};

} // namespace korvo
