#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

namespace colors {

/// A terminal colour, as its escape sequence.
struct Color {
  std::string_view sequence;
};

inline constexpr Color black{"\033[30m"};
inline constexpr Color red{"\033[31m"};
inline constexpr Color green{"\033[32m"};
inline constexpr Color yellow{"\033[33m"};
inline constexpr Color blue{"\033[34m"};
inline constexpr Color magenta{"\033[35m"};
inline constexpr Color cyan{"\033[36m"};
inline constexpr Color white{"\033[37m"};
inline constexpr Color lightred{"\033[1;31m"};
inline constexpr Color lightgreen{"\033[1;32m"};
inline constexpr Color lightyellow{"\033[1;33m"};
inline constexpr Color lightblue{"\033[1;34m"};
inline constexpr Color lightmagenta{"\033[1;35m"};
inline constexpr Color lightcyan{"\033[1;36m"};
inline constexpr Color lightwhite{"\033[1;37m"};
inline constexpr Color clear{"\033[0m"};

} // namespace colors

/// Keeps text and colour changes apart, so that one line can be rendered with or without colour
/// and cut to a terminal's width.
class ColorizedStreamBuf final : public std::streambuf {
public:
  void setColor(colors::Color color) { runs_.push_back({color, {}}); }

  /// At most `max` visible characters. With `color`, the text always ends in colors::clear.
  [[nodiscard]] std::string str(bool color, size_t max = std::string::npos) const;

private:
  struct Run {
    colors::Color color;
    std::string text;
  };

  int_type overflow(int_type c) override;

  std::vector<Run> runs_{Run{}};
};

/// An output stream that also takes colours: `out << colors::red << "text" << colors::clear`.
class ColorizedStream final : public std::ostream {
public:
  ColorizedStream();

  ColorizedStream& operator<<(colors::Color color)
  {
    buffer_.setColor(color);
    return *this;
  }

  template <typename T>
  ColorizedStream& operator<<(const T& value)
  {
    static_cast<std::ostream&>(*this) << value;
    return *this;
  }

  [[nodiscard]] std::string str(bool color, size_t max = std::string::npos) const
  {
    return buffer_.str(color, max);
  }

private:
  ColorizedStreamBuf buffer_;
};

} // namespace korvo
