#pragma once

#include <string>
#include <utility>

namespace korvo {

/// A detached signature that came with a download's description. It is stored, never checked.
class Signature {
public:
  [[nodiscard]] const std::string& getBody() const noexcept { return body_; }
  void setBody(std::string body) { body_ = std::move(body); }

  /// False when the file exists already or cannot be written.
  [[nodiscard]] bool save(const std::string& path) const;

private:
  std::string body_;
};

} // namespace korvo
