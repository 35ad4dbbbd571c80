/*
 * Builds exceptions and prints their chain of causes. A constructor given a cause stores what the
 * cause's virtual copy() returns, so the chain keeps each link's class and outlives the handler
 * that caught it. stackTrace() then follows those links from the outermost exception inwards.
 */
#include "core/Exception.h"

#include <string_view>
#include <utility>

namespace korvo {

namespace {

std::string_view baseName(std::string_view path)
{
  // Without a slash rfind() gives npos, and npos + 1 wraps to 0, which keeps the whole path.
  return path.substr(path.rfind('/') + 1);
}

} // namespace

Exception::Exception(std::string msg, Place place) : place_(place), msg_(std::move(msg)) {}

Exception::Exception(std::string msg, error_code::Value code, Place place)
    : place_(place), msg_(std::move(msg)), errorCode_(code)
{}

Exception::Exception(std::string msg, const Exception& cause, Place place)
    : Exception(std::move(msg), cause.errorCode_, cause, place)
{}

Exception::Exception(std::string msg, error_code::Value code, const Exception& cause, Place place)
    : place_(place), msg_(std::move(msg)), errorCode_(code), cause_(cause.copy())
{}

// The error code stays UNKNOWN_ERROR here; only the errno is recorded.
Exception::Exception(int errNum, std::string msg, Place place)
    : place_(place), errNum_(errNum), msg_(std::move(msg))
{}

Exception::Exception(int errNum, std::string msg, error_code::Value code, Place place)
    : place_(place), errNum_(errNum), msg_(std::move(msg)), errorCode_(code)
{}

std::string Exception::stackTrace() const
{
  std::string trace;
  for (const Exception* link = this; link != nullptr; link = link->cause_.get()) {
    trace += link == this ? "Exception: [" : "  -> [";
    trace += baseName(link->place_.file_name());
    trace += ':' + std::to_string(link->place_.line()) + "] ";
    // 0 means that no errno was recorded, so the field is left out.
    if (link->errNum_ != 0) {
      trace += "errNum=" + std::to_string(link->errNum_) + ' ';
    }
    trace += "errorCode=" + std::to_string(link->errorCode_) + ' ' + link->what() + '\n';
  }
  return trace;
}

// Every concrete class needs its own override: an inherited one would slice the object down to the
// base class, and handlers that choose by class would go wrong.
std::shared_ptr<const Exception> RecoverableException::copy() const
{
  return std::make_shared<RecoverableException>(*this);
}

std::shared_ptr<const Exception> DlAbortEx::copy() const
{
  return std::make_shared<DlAbortEx>(*this);
}

std::shared_ptr<const Exception> DlRetryEx::copy() const
{
  return std::make_shared<DlRetryEx>(*this);
}

std::shared_ptr<const Exception> DownloadFailureException::copy() const
{
  return std::make_shared<DownloadFailureException>(*this);
}

std::shared_ptr<const Exception> FatalException::copy() const
{
  return std::make_shared<FatalException>(*this);
}

} // namespace korvo
