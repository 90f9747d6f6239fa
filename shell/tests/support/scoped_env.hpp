// Sets or unsets an environment variable for one test and restores it afterwards.
#pragma once

#include <optional>
#include <string>

namespace vantorix::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Sets (or with no value, unsets) a variable of this process; values are UTF-8.
void set_env(const std::string& name, const std::optional<std::string>& value);
std::optional<std::string> get_env(const std::string& name);

}  // namespace vantorix::testing
