// URIs, their joining and their expansion. The input is a base and a reference, on two lines.

#include "core/io/paths.h"
#include "core/text/coding.h"
#include "core/uri/paramed_string.h"
#include "core/uri/uri.h"
#include "fuzz.h"

void korvo::fuzz::run(std::string_view input)
{
  require(util::percentDecode(util::percentEncode(input)) == input);

  const std::string_view base = takeUntil(input, "\n");
  for (const std::string& text : {std::string(base), uri::joinUri(base, input)}) {
    static_cast<void>(uri::maskPassword(text));
    if (const auto parts = uri::parse(text)) {
      static_cast<void>(uri::construct(*parts));
      const std::string name = util::percentDecode(parts->file);
      require(name.empty() || staysInside(util::createSafePath("/d", name), "/d"));
    }
  }

  // A long pattern may rightly expand to a million long URIs, which would only slow the run down.
  constexpr size_t MAX_PATTERN = 24;
  require(paramed_string::expand(input.substr(0, MAX_PATTERN)).size() <=
          paramed_string::MAX_RESULTS);
}
