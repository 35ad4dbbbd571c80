/*
 * Builds options for tests in two levels: defaults go into the parent, and given values into the
 * child through their handlers. An unknown name throws, so a misspelt option cannot pass
 * unnoticed.
 */
#include "support/options.h"

#include <stdexcept>

namespace korvo::test {

std::shared_ptr<Option> makeOption(const KeyVals& values)
{
  const auto& parser = OptionParser::getInstance();
  auto option = std::make_shared<Option>();
  option->setParent(std::make_shared<Option>());
  parser->parseDefaultValues(*option->getParent());
  for (const auto& [name, value] : values) {
    const OptionHandler* handler = parser->find(option::k2p(name));
    if (handler == nullptr) {
      throw std::invalid_argument("unknown or hidden option: " + name);
    }
    handler->parse(*option, value);
  }
  return option;
}

} // namespace korvo::test
