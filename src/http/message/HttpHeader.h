#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

struct Range;

/// One parsed HTTP message head: its start line and the fields that some part of korvo reads.
class HttpHeader {
public:
  /// In the byte order of the lower-case field names.
  enum InterestingHeader {
    ACCEPT_ENCODING,
    ACCESS_CONTROL_REQUEST_HEADERS,
    ACCESS_CONTROL_REQUEST_METHOD,
    AUTHORIZATION,
    CONNECTION,
    CONTENT_DISPOSITION,
    CONTENT_ENCODING,
    CONTENT_LENGTH,
    CONTENT_RANGE,
    CONTENT_TYPE,
    DIGEST,
    INFOHASH,
    LAST_MODIFIED,
    LINK,
    LOCATION,
    ORIGIN,
    PORT,
    RETRY_AFTER,
    SEC_WEBSOCKET_KEY,
    SEC_WEBSOCKET_VERSION,
    SET_COOKIE,
    TRANSFER_ENCODING,
    UPGRADE,
    /// Stands for every other name. Not a valid argument for the members below.
    MAX_INTERESTING_HEADER
  };

  /// Adds `value` behind the values that the field already has.
  void put(InterestingHeader id, std::string value) { fields_[id].push_back(std::move(value)); }
  /// Drops Content-Length and Content-Range, which Transfer-Encoding overrides (RFC 9112, 6.3).
  /// getRangeStart() keeps its answer.
  void removeLengthFields();

  [[nodiscard]] bool defined(InterestingHeader id) const noexcept { return !fields_[id].empty(); }
  /// The field's first value; empty when it has none.
  [[nodiscard]] const std::string& find(InterestingHeader id) const noexcept;
  /// The field's values in the order of arrival.
  [[nodiscard]] std::span<const std::string> findAll(InterestingHeader id) const noexcept
  {
    return fields_[id];
  }
  /// Whether a value of the field, read as a comma-separated list, holds `token` in any case.
  [[nodiscard]] bool fieldContains(InterestingHeader id, std::string_view token) const;

  /// The bytes that Content-Range or, without it, Content-Length describes. Empty when neither is
  /// there or Content-Range lacks a part ("*"). Throws DlAbortEx on a malformed number.
  [[nodiscard]] Range getRange() const;
  /// The first position in Content-Range, whatever follows it; 0 when there is none.
  [[nodiscard]] int64_t getRangeStart() const;
  /// Throws DlAbortEx when the value is malformed.
  [[nodiscard]] std::optional<int64_t> getContentLength() const;

  /// Whether the connection may stay open after this message.
  [[nodiscard]] bool isKeepAlive() const;

  [[nodiscard]] int getStatusCode() const noexcept { return statusCode_; }
  void setStatusCode(int code) noexcept { statusCode_ = code; }

  [[nodiscard]] const std::string& getReasonPhrase() const noexcept { return reasonPhrase_; }
  void setReasonPhrase(std::string phrase) { reasonPhrase_ = std::move(phrase); }

  [[nodiscard]] const std::string& getVersion() const noexcept { return version_; }
  void setVersion(std::string version) { version_ = std::move(version); }

  [[nodiscard]] const std::string& getMethod() const noexcept { return method_; }
  void setMethod(std::string method) { method_ = std::move(method); }

  /// The request target as it was received, query included.
  [[nodiscard]] const std::string& getRequestPath() const noexcept { return requestPath_; }
  void setRequestPath(std::string path) { requestPath_ = std::move(path); }

private:
  std::array<std::vector<std::string>, MAX_INTERESTING_HEADER> fields_;
  int64_t removedRangeStart_ = 0;
  int statusCode_ = 0;
  std::string reasonPhrase_;
  std::string version_;
  std::string method_;
  std::string requestPath_;
};

/// The id of a lower-case field name, or MAX_INTERESTING_HEADER.
[[nodiscard]] HttpHeader::InterestingHeader idInterestingHeader(std::string_view name) noexcept;

} // namespace korvo
