/*
 * Builds Metalink documents as text: fileElement() and hashElement() make the parts, and
 * metalink3() or metalink4() puts them into the root element of its version. Arguments are
 * inserted unescaped, so tests can pass markup and malformed values.
 */
#pragma once

#include <string>

namespace korvo::test {

inline std::string metalink3(const std::string& files)
{
  return R"(<metalink xmlns="http://www.metalinker.org/"><files>)" + files + "</files></metalink>";
}

inline std::string metalink4(const std::string& files)
{
  return R"(<metalink xmlns="urn:ietf:params:xml:ns:metalink">)" + files + "</metalink>";
}

inline std::string fileElement(const std::string& content, const std::string& name = "f")
{
  return "<file name='" + name + "'>" + content + "</file>";
}

/// A hash element whose digest is `digits` times `digit`.
inline std::string hashElement(const std::string& attributes, char digit, size_t digits = 40)
{
  return "<hash " + attributes + '>' + std::string(digits, digit) + "</hash>";
}

} // namespace korvo::test
