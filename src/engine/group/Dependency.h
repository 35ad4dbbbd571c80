#pragma once

namespace korvo {

/// Something a waiting download needs before the queue may start it.
class Dependency {
public:
  virtual ~Dependency() = default;

  /// Whether the download may start now. Asked again at every queue check until it is true.
  virtual bool resolve() = 0;
};

} // namespace korvo
