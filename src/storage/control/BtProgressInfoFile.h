#pragma once

#include <string>

namespace korvo {

/// A download's control file: what it takes to resume.
class BtProgressInfoFile {
public:
  virtual ~BtProgressInfoFile() = default;

  [[nodiscard]] virtual std::string getFilename() const = 0;
  [[nodiscard]] virtual bool exists() const = 0;
  /// The data must be flushed and synced first. Throws DlAbortEx, leaving the previous file intact.
  virtual void save() = 0;
  /// Throws DlAbortEx for a file that is damaged or describes another download, and
  /// DownloadFailureException for a change of piece length that is not allowed.
  virtual void load() = 0;
  virtual void removeFile() = 0;
  /// Follows a change of the download's base path.
  virtual void updateFilename() = 0;
};

/// Stands in while a download keeps no control file.
class NullProgressInfoFile final : public BtProgressInfoFile {
public:
  [[nodiscard]] std::string getFilename() const override { return {}; }
  [[nodiscard]] bool exists() const override { return false; }
  void save() override {}
  void load() override {}
  void removeFile() override {}
  void updateFilename() override {}
};

} // namespace korvo
