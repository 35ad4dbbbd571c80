#pragma once

#include <string>
#include <utility>

#include "core/error_code.h"

namespace korvo {

/// How the attempt to fetch one URI ended.
class URIResult {
public:
  URIResult(std::string uri, error_code::Value result) : uri_(std::move(uri)), result_(result) {}

  [[nodiscard]] const std::string& getURI() const noexcept { return uri_; }
  [[nodiscard]] error_code::Value getResult() const noexcept { return result_; }

private:
  std::string uri_;
  error_code::Value result_;
};

} // namespace korvo
