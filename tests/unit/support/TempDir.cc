/*
 * Gives tests a private folder and simple file access, with failures reported as exceptions.
 */
#include "support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace korvo::test {

TempDir::TempDir() : path_(std::filesystem::temp_directory_path() / "korvo-test-XXXXXX")
{
  // Replaces the six X characters in place, so `path_` then holds the real name.
  if (mkdtemp(path_.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), path_);
  }
}

TempDir::~TempDir()
{
  // Taking an error code keeps remove_all from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::operator/(std::string_view name) const
{
  return path_ + '/' + std::string(name);
}

std::string TempDir::write(std::string_view name, std::string_view content) const
{
  const std::filesystem::path file = *this / name;
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes here, so the content can be read at once.
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

std::string readFile(const std::string& path)
{
  const std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::system_error(errno, std::generic_category(), path);
  }
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}

} // namespace korvo::test
