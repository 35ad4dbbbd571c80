#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/value/StructParserStateMachine.h"

namespace korvo {

/// What the JSON and bencode tokenizers share: input in chunks of any size, a bounded stack of open
/// members and elements, and errors that stay until reset().
class StructTokenizer {
public:
  StructTokenizer(const StructTokenizer&) = delete;
  StructTokenizer& operator=(const StructTokenizer&) = delete;
  virtual ~StructTokenizer() = default;

  /// Returns the number of bytes consumed, or a negative error. That is fewer than all only when
  /// the document has ended: what follows it is never examined.
  ssize_t parseUpdate(std::string_view chunk);

  /// Like parseUpdate(), but also fails when the document is still open after this chunk.
  ssize_t parseFinal(std::string_view chunk = {});

  /// Prepares the tokenizer and its receiver for a new document.
  void reset();

protected:
  /// `receiver` must outlive the tokenizer.
  explicit StructTokenizer(StructParserStateMachine& receiver) noexcept : receiver_(receiver) {}

  /// Reads from the front of `input`, which is not empty, and returns how many bytes it has used.
  /// With none, the next state sees the same byte.
  virtual size_t step(std::string_view input) = 0;
  /// The outcome if the input ends before the document does: 0 or a negative error.
  [[nodiscard]] virtual int resultAtEarlyEnd() const noexcept = 0;
  virtual void restart() noexcept = 0;

  [[nodiscard]] StructParserStateMachine& receiver() const noexcept { return receiver_; }
  void fail(int error) noexcept { error_ = error; }
  void finish() noexcept { finished_ = true; }

  /// Begins a key, a member's value or an array's element; fails with `tooDeep` at the limit.
  void openSlot(StructElementType type, int tooDeep);
  /// Ends the innermost slot and returns its type.
  StructElementType closeSlot();
  [[nodiscard]] bool atTopLevel() const noexcept { return depth_ == 0; }
  [[nodiscard]] bool inKey() const noexcept
  {
    return depth_ > 0 && slots_[depth_ - 1] == STRUCT_DICT_KEY_T;
  }

  /// Appends a decimal digit to a magnitude; false if that would not fit.
  [[nodiscard]] static bool appendDigit(int64_t& magnitude, char digit) noexcept
  {
    return !__builtin_mul_overflow(magnitude, 10, &magnitude) &&
           !__builtin_add_overflow(magnitude, digit - '0', &magnitude);
  }

private:
  [[nodiscard]] bool running() const noexcept { return error_ == 0 && !finished_; }

  /// Levels of values, the document itself included.
  static constexpr size_t MAX_DEPTH = 50;

  StructParserStateMachine& receiver_;
  std::array<StructElementType, MAX_DEPTH - 1> slots_{};
  size_t depth_ = 0;
  int error_ = 0;
  bool finished_ = false;
};

} // namespace korvo
