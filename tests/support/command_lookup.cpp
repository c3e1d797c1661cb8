#include "support/command_lookup.hpp"

#include <gtest/gtest.h>

namespace zolvar::testing {

commands::CommandHandler find_handler(std::initializer_list<const std::vector<commands::Command>*> areas,
                                      std::string_view name) {
  for (const auto* area : areas)
    for (const auto& command : *area)
      if (command.name == name) return command.handler;
  ADD_FAILURE() << "no handler " << name;
  return nullptr;
}

}  // namespace zolvar::testing
