// A fresh emulated machine for each test: SETLET_ROOT points at a scratch folder, so no test
// touches the real user's machine.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "modules/path_variables.h"
#include "platform/machine.h"
#include "support/test_support.h"

namespace setlet_test {

// The setlet-machine program built beside the test programs.
inline std::string tool_path() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  return (std::filesystem::path(std::string(self, static_cast<size_t>(n)))
              .parent_path()
              .parent_path() /
          "setlet-machine")
      .string();
}

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = getenv("SETLET_ROOT")) previous_ = old, had_previous_ = true;
    root_ = (scratch_.path() / "machine").string();
    setenv("SETLET_ROOT", root_.c_str(), 1);
    platform::reload_machine_settings();
    os::forget_tarnsafe_folder();
  }
  void TearDown() override {
    if (had_previous_)
      setenv("SETLET_ROOT", previous_.c_str(), 1);
    else
      unsetenv("SETLET_ROOT");
    platform::reload_machine_settings();
    os::forget_tarnsafe_folder();
  }

  // Sets one machine setting (the machine is created first).
  void set(const std::string& name, const std::string& value) {
    ASSERT_TRUE(platform::write_machine_setting(name, value)) << name;
  }

  std::string root_;
  ScratchDir scratch_;

 private:
  std::string previous_;
  bool had_previous_ = false;
};

}  // namespace setlet_test
