#include "options/OptionHandlerFactory.h"

#include <utility>

#include "core/text/strings.h"
#include "options/table/OptionRow.h"

namespace korvo::OptionHandlerFactory {

namespace {

constexpr size_t HELP_INDENT = 30;
constexpr size_t HELP_WIDTH = 79;

/// Puts the explanation into a column to the right of the synopsis, wrapped at blanks.
std::string layOutHelp(std::string_view synopsis, std::string_view explanation)
{
  if (synopsis.empty()) {
    return {};
  }
  std::string help = ' ' + std::string(synopsis);
  // Each word brings its own blank, and a synopsis that reaches the column has its line to itself.
  size_t column = HELP_WIDTH;
  if (help.size() < HELP_INDENT) {
    column = HELP_INDENT - 1;
    help.resize(column, ' ');
  }
  for (const std::string_view word : util::splitIter(explanation, ' ')) {
    if (column + 1 + word.size() > HELP_WIDTH) {
      column = HELP_INDENT - 1;
      help.append("\n").append(column, ' ');
    }
    help.append(" ").append(word);
    column += 1 + word.size();
  }
  return help;
}

} // namespace

std::vector<std::unique_ptr<OptionHandler>> createOptionHandlers()
{
  using namespace option_table;
  std::vector<std::unique_ptr<OptionHandler>> handlers;
  for (const auto table :
       {generalOptions, httpFtpOptions, bitTorrentOptions, metalinkOptions, rpcOptions}) {
    for (const OptionRow& row : table()) {
      handlers.push_back(row.kind({.pref = row.pref,
                                   .description = layOutHelp(row.synopsis, row.explanation),
                                   .defaultValue = row.defaultValue,
                                   .shortName = row.shortName,
                                   .tags = row.tags,
                                   .flags = row.flags}));
    }
  }
  return handlers;
}

} // namespace korvo::OptionHandlerFactory
