#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.h"

// The one in-memory model of JSON, bencode and XML-RPC data. Every value has one owner; the plain
// pointers that lookups return stay valid until the value is replaced or removed.

namespace korvo {

class String;
class Integer;
class Bool;
class Null;
class List;
class Dict;
class Encoded;

class ValueBaseVisitor {
public:
  virtual ~ValueBaseVisitor() = default;
  virtual void visit(const String& value) = 0;
  virtual void visit(const Integer& value) = 0;
  virtual void visit(const Bool& value) = 0;
  virtual void visit(const Null& value) = 0;
  virtual void visit(const List& value) = 0;
  virtual void visit(const Dict& value) = 0;
  virtual void visit(const Encoded& value) = 0;
};

class ValueBase {
public:
  ValueBase() = default;
  ValueBase(const ValueBase&) = delete;
  ValueBase& operator=(const ValueBase&) = delete;
  virtual ~ValueBase() = default;

  virtual void accept(ValueBaseVisitor& visitor) const = 0;
};

/// A `std::string`, a `std::string_view` or a C string.
template <typename T>
concept TextLike = std::convertible_to<T, std::string_view> && !std::same_as<T, std::nullptr_t>;

/// Any bytes, in no particular encoding.
class String final : public ValueBase {
public:
  String() = default;
  explicit String(std::string bytes) noexcept : bytes_(std::move(bytes)) {}

  template <TextLike Text>
  [[nodiscard]] static std::unique_ptr<String> g(Text&& text)
  {
    return std::make_unique<String>(std::string(std::forward<Text>(text)));
  }
  [[nodiscard]] static std::unique_ptr<String> g(ByteView bytes) { return g(asChars(bytes)); }

  [[nodiscard]] const std::string& s() const noexcept { return bytes_; }
  [[nodiscard]] ByteView uc() const noexcept { return asBytes(bytes_); }

  void accept(ValueBaseVisitor& visitor) const override;

private:
  std::string bytes_;
};

class Integer final : public ValueBase {
public:
  explicit Integer(int64_t value = 0) noexcept : value_(value) {}
  [[nodiscard]] static std::unique_ptr<Integer> g(int64_t value);

  [[nodiscard]] int64_t i() const noexcept { return value_; }

  void accept(ValueBaseVisitor& visitor) const override;

private:
  int64_t value_;
};

class Bool final : public ValueBase {
public:
  explicit Bool(bool value) noexcept : value_(value) {}
  [[nodiscard]] static std::unique_ptr<Bool> gTrue();
  [[nodiscard]] static std::unique_ptr<Bool> gFalse();

  [[nodiscard]] bool val() const noexcept { return value_; }

  void accept(ValueBaseVisitor& visitor) const override;

private:
  bool value_;
};

class Null final : public ValueBase {
public:
  [[nodiscard]] static std::unique_ptr<Null> g();

  void accept(ValueBaseVisitor& visitor) const override;
};

/// Values of any kinds, in insertion order. Indexes are not checked.
class List final : public ValueBase {
public:
  [[nodiscard]] static std::unique_ptr<List> g();

  [[nodiscard]] ValueBase* get(size_t index) const { return values_[index].get(); }
  [[nodiscard]] ValueBase* operator[](size_t index) const { return get(index); }
  void set(size_t index, std::unique_ptr<ValueBase> value);

  void append(std::unique_ptr<ValueBase> value);
  template <TextLike Text>
  void append(Text&& text)
  {
    append(String::g(std::forward<Text>(text)));
  }
  List& operator<<(std::unique_ptr<ValueBase> value);

  /// The list must not be empty. Takes time in proportion to its size.
  void pop_front();
  /// The list must not be empty.
  void pop_back();

  [[nodiscard]] size_t size() const noexcept { return values_.size(); }
  [[nodiscard]] bool empty() const noexcept { return values_.empty(); }

  [[nodiscard]] auto begin() noexcept { return values_.begin(); }
  [[nodiscard]] auto end() noexcept { return values_.end(); }
  [[nodiscard]] auto begin() const noexcept { return values_.begin(); }
  [[nodiscard]] auto end() const noexcept { return values_.end(); }

  void accept(ValueBaseVisitor& visitor) const override;

private:
  std::vector<std::unique_ptr<ValueBase>> values_;
};

/// Values by key. Iterates in ascending order of the keys' unsigned bytes, as bencode requires.
class Dict final : public ValueBase {
public:
  [[nodiscard]] static std::unique_ptr<Dict> g();

  /// Replaces what the key held before.
  void put(std::string_view key, std::unique_ptr<ValueBase> value);
  template <TextLike Text>
  void put(std::string_view key, Text&& text)
  {
    put(key, String::g(std::forward<Text>(text)));
  }

  /// Null when the key is absent.
  [[nodiscard]] ValueBase* get(std::string_view key) const;
  [[nodiscard]] ValueBase* operator[](std::string_view key) const { return get(key); }
  [[nodiscard]] bool containsKey(std::string_view key) const;

  void removeKey(std::string_view key);
  /// Takes the value out; null when the key is absent.
  [[nodiscard]] std::unique_ptr<ValueBase> popValue(std::string_view key);

  [[nodiscard]] size_t size() const noexcept { return values_.size(); }
  [[nodiscard]] bool empty() const noexcept { return values_.empty(); }

  [[nodiscard]] auto begin() noexcept { return values_.begin(); }
  [[nodiscard]] auto end() noexcept { return values_.end(); }
  [[nodiscard]] auto begin() const noexcept { return values_.begin(); }
  [[nodiscard]] auto end() const noexcept { return values_.end(); }

  void accept(ValueBaseVisitor& visitor) const override;

private:
  std::map<std::string, std::unique_ptr<ValueBase>, std::less<>> values_;
};

/// A value that is already written in the notation of the encoder that will get it, which copies
/// the text as it stands. No parser makes one.
class Encoded final : public ValueBase {
public:
  explicit Encoded(std::string text) noexcept : text_(std::move(text)) {}

  [[nodiscard]] const std::string& getText() const noexcept { return text_; }

  void accept(ValueBaseVisitor& visitor) const override;

private:
  std::string text_;
};

/// Remembers the visited value if it is a T.
template <typename T>
class DowncastValueBaseVisitor final : public ValueBaseVisitor {
public:
  void visit(const String& value) override { offer(value); }
  void visit(const Integer& value) override { offer(value); }
  void visit(const Bool& value) override { offer(value); }
  void visit(const Null& value) override { offer(value); }
  void visit(const List& value) override { offer(value); }
  void visit(const Dict& value) override { offer(value); }
  void visit(const Encoded& value) override { offer(value); }

  [[nodiscard]] const T* getResult() const noexcept { return result_; }

private:
  void offer(const T& value) noexcept { result_ = &value; }
  void offer(const ValueBase& /*otherKind*/) noexcept {}

  const T* result_ = nullptr;
};

/// The value as a T; null when it is of another kind or null itself.
template <typename T>
[[nodiscard]] const T* downcast(const ValueBase* value)
{
  DowncastValueBaseVisitor<T> visitor;
  if (value != nullptr) {
    value->accept(visitor);
  }
  return visitor.getResult();
}

template <typename T>
[[nodiscard]] T* downcast(ValueBase* value)
{
  return downcast<T>(static_cast<const ValueBase*>(value)) ? static_cast<T*>(value) : nullptr;
}

template <typename T, std::derived_from<ValueBase> Owned>
[[nodiscard]] T* downcast(const std::unique_ptr<Owned>& value)
{
  return downcast<T>(static_cast<ValueBase*>(value.get()));
}

} // namespace korvo
