#pragma once

#include <memory>
#include <string>

#include "storage/disk/DiskWriter.h"

namespace korvo {

class DiskWriterFactory {
public:
  virtual ~DiskWriterFactory() = default;

  [[nodiscard]] virtual std::unique_ptr<DiskWriter> newDiskWriter(const std::string& filename) = 0;
};

/// Makes writers of real files.
class DefaultDiskWriterFactory final : public DiskWriterFactory {
public:
  [[nodiscard]] std::unique_ptr<DiskWriter> newDiskWriter(const std::string& filename) override;
};

/// Makes writers that need no file name.
template <typename Writer>
class AnonDiskWriterFactory final : public DiskWriterFactory {
public:
  [[nodiscard]] std::unique_ptr<DiskWriter> newDiskWriter(const std::string&) override
  {
    return std::make_unique<Writer>();
  }
};

} // namespace korvo
