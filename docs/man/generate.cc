// Writes korvoc's man page: the template, with an entry for each row of the option table in place
// of the line "@OPTIONS@".
//
// usage: korvo_man_page TEMPLATE OUTPUT

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "options/OptionParser.h"
#include "options/table/OptionRow.h"

namespace {

using namespace korvo;
using namespace korvo::option_table;

constexpr std::string_view HOME_MARK = "/$HOME";

std::string escape(std::string_view text)
{
  // The zero-width character keeps a leading "." or "'" from starting a request.
  std::string escaped = "\\&";
  for (const char c : text) {
    switch (c) {
    case '\\':
      escaped += "\\e";
      break;
    case '-':
      escaped += "\\-";
      break;
    default:
      escaped += c;
    }
  }
  return escaped;
}

/// Some defaults depend on who runs korvoc, and where.
std::string describeDefault(const OptionRow& row)
{
  if (row.pref == PREF_DIR) {
    return "the current folder";
  }
  return row.defaultValue.starts_with(HOME_MARK) ? row.defaultValue.substr(1) : row.defaultValue;
}

void writeSection(std::ostream& out, std::string_view title, const std::vector<OptionRow>& rows)
{
  out << ".SS " << title << '\n';
  for (const OptionRow& row : rows) {
    const OptionHandler* handler = OptionParser::getInstance()->find(row.pref);
    if (handler == nullptr) {
      continue;
    }
    const std::string_view synopsis = row.synopsis.substr(row.synopsis.find('-'));
    out << ".TP\n\\fB" << escape(synopsis) << "\\fR\n" << escape(row.explanation) << '\n';
    for (const auto& [label, text] : {std::pair{"Values", handler->createPossibleValuesString()},
                                      std::pair{"Default", describeDefault(row)}}) {
      if (!text.empty()) {
        out << ".br\n" << label << ": " << escape(text) << '\n';
      }
    }
  }
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::cerr << "usage: korvo_man_page TEMPLATE OUTPUT\n";
    return EXIT_FAILURE;
  }
  setenv("HOME", HOME_MARK.data(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_CACHE_HOME");

  std::ifstream in(argv[1]);
  std::ofstream out(argv[2]);
  for (std::string line; std::getline(in, line);) {
    if (line != "@OPTIONS@") {
      out << line << '\n';
      continue;
    }
    writeSection(out, "General", generalOptions());
    writeSection(out, "HTTP, FTP and proxies", httpFtpOptions());
    writeSection(out, "BitTorrent", bitTorrentOptions());
    writeSection(out, "Metalink", metalinkOptions());
    writeSection(out, "Remote control", rpcOptions());
  }
  out.close();
  return in.eof() && out ? EXIT_SUCCESS : EXIT_FAILURE;
}
