#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct z_stream_s;

namespace korvo {

/// Compresses what is written to it into one gzip member (RFC 1952), in memory. Ready for use once
/// constructed. Throws DlAbortEx when zlib fails.
class GZipEncoder {
public:
  GZipEncoder();
  ~GZipEncoder();
  GZipEncoder(const GZipEncoder&) = delete;
  GZipEncoder& operator=(const GZipEncoder&) = delete;

  GZipEncoder& write(std::string_view bytes);
  GZipEncoder& operator<<(std::string_view bytes) { return write(bytes); }
  /// Writes the number in decimal.
  GZipEncoder& operator<<(int64_t number);

  /// Ends the member and returns all of it. Nothing may be written afterwards.
  [[nodiscard]] const std::string& str();

private:
  void encode(std::string_view bytes, int flush);

  std::unique_ptr<z_stream_s> stream_;
  std::string output_;
};

} // namespace korvo
