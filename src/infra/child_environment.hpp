// The environment of the programs this process starts.
//
// A few variables are meant only for the window's own processes (the web
// engine's), which inherit this process's environment as it stands when
// they start. set_for_window_only() sets such a variable in this process's
// environment, unless the user set it already, and notes it; every other
// program we start (llama-server, the child watcher, `which`, a restarted
// instance, the default browser) gets child_environment(): this process's
// environment without the noted variables, so the user's own environment.
// A value the user set themselves is never noted, so it is passed on.
//
// set_for_window_only() must be called before any thread exists (it
// changes the process environment). The other functions read the
// environment and are safe from any thread as long as nothing changes it.
#pragma once

#include <string>
#include <vector>

namespace zolvar::infra {

void set_for_window_only(const char* name, const char* value);

// The names set by set_for_window_only() (those the user had not set).
std::vector<std::string> window_only_names();

// An owned copy of an environment in the form exec wants.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(std::vector<std::string> entries);
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;
  // NULL-terminated "NAME=value" strings, valid while this object lives.
  char* const* envp() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// This process's environment without the window-only variables, with each
// "NAME=value" of `extra` added (replacing a variable of the same name).
ChildEnvironment child_environment(const std::vector<std::string>& extra = {});

}  // namespace zolvar::infra
