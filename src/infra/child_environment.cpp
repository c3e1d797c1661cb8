/*
 * Keeps the names of variables set for the window only, and builds an exec-ready environment from
 * the current environ. That environment leaves out those names and any name that `extra`
 * overrides, then appends `extra`. ChildEnvironment owns the strings and a parallel
 * NULL-terminated array of pointers into them.
 */
#include "infra/child_environment.hpp"

#include <stdlib.h>

#include <algorithm>
#include <string_view>

extern char** environ;

namespace zolvar::infra {
namespace {

// Written only before any thread exists; read afterwards.
std::vector<std::string>& noted() {
  static std::vector<std::string>* names = new std::vector<std::string>;  // used until the process ends
  return *names;
}

// An entry without '=' is taken whole as its name.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

void set_for_window_only(const char* name, const char* value) {
  if (::getenv(name) != nullptr) return;  // the user's own value: kept and passed on
  // With overwrite off, a name is noted only when setenv succeeds, so a failed set is not filtered
  // out for children.
  if (::setenv(name, value, 0) == 0) noted().emplace_back(name);
}

std::vector<std::string> window_only_names() { return noted(); }

ChildEnvironment::ChildEnvironment(std::vector<std::string> entries) : entries_(std::move(entries)) {
  pointers_.reserve(entries_.size() + 1);
  // The pointers refer into entries_, which is never changed afterwards, and copying is deleted.
  for (auto& e : entries_) pointers_.push_back(e.data());
  pointers_.push_back(nullptr);
}

ChildEnvironment child_environment(const std::vector<std::string>& extra) {
  const auto& left_out = noted();
  // With extra {"PATH=/x"}, environ's PATH entry is dropped here and "PATH=/x" is appended below.
  const auto replaced = [&](std::string_view name) {
    return std::any_of(extra.begin(), extra.end(), [&](const std::string& e) { return name_of(e) == name; }) ||
           std::find(left_out.begin(), left_out.end(), name) != left_out.end();
  };
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (!replaced(name_of(*e))) entries.emplace_back(*e);
  entries.insert(entries.end(), extra.begin(), extra.end());
  return ChildEnvironment(std::move(entries));
}

}  // namespace zolvar::infra
