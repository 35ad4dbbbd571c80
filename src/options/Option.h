#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options/prefs.h"

namespace korvo {

/// The option values of one scope, as text. What it does not set, its parent answers.
///
/// Nothing is checked here: values from outside go through their OptionHandler. A copy has the
/// same values and shares the parent.
class Option {
public:
  Option() = default;
  Option(const Option& other);
  Option& operator=(const Option& other);
  ~Option() = default;

  /// The empty text is a value too, and hides the parent's.
  void put(PrefPtr pref, std::string_view value);
  /// Sets this scope's value to the one it has or inherits, followed by `text`.
  void append(PrefPtr pref, std::string_view text);

  void removeLocal(PrefPtr pref);
  /// Also removes it from every ancestor, and so from all scopes that share them.
  void remove(PrefPtr pref);
  /// Removes every value of this scope.
  void clear();
  /// Takes over what `other` itself sets, but not what it inherits.
  void merge(const Option& other);

  void setParent(std::shared_ptr<Option> parent) noexcept { parent_ = std::move(parent); }
  [[nodiscard]] const std::shared_ptr<Option>& getParent() const noexcept { return parent_; }

  /// From the nearest scope that sets it, else empty. The reference lives as long as that scope.
  [[nodiscard]] const std::string& get(PrefPtr pref) const noexcept;
  /// True for exactly "true".
  [[nodiscard]] bool getAsBool(PrefPtr pref) const noexcept;
  /// The number that the value begins with, else 0. One out of range gives the nearest in range.
  [[nodiscard]] int32_t getAsInt(PrefPtr pref) const noexcept;
  [[nodiscard]] int64_t getAsLLInt(PrefPtr pref) const noexcept;
  [[nodiscard]] double getAsDouble(PrefPtr pref) const;

  [[nodiscard]] bool defined(PrefPtr pref) const noexcept { return find(pref) != nullptr; }
  [[nodiscard]] bool definedLocal(PrefPtr pref) const noexcept { return defined_[pref->id]; }
  /// Not set anywhere, or set to the empty text.
  [[nodiscard]] bool blank(PrefPtr pref) const noexcept { return get(pref).empty(); }
  [[nodiscard]] bool emptyLocal() const noexcept { return defined_.none(); }

private:
  [[nodiscard]] const std::string* find(PrefPtr pref) const noexcept;
  [[nodiscard]] std::string& valueOf(size_t id) const noexcept { return *values_[slots_[id] - 1]; }

  // Every queued download has a scope and sets few options, so a value gets its room on first use.
  // By id: its position in values_ plus one, or 0.
  std::array<uint8_t, option::countOption()> slots_{};
  std::vector<std::unique_ptr<std::string>> values_;
  std::bitset<option::countOption()> defined_;
  std::shared_ptr<Option> parent_;
};

} // namespace korvo
