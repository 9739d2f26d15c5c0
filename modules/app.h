// js.app: starts programs and opens web addresses, waits for started programs, finds and ends
// running processes.
#pragma once

#include <cstdint>
#include <string>

#include "values/host_module.h"

namespace os {

// The three ways the module starts things that are not plain ShellExecute calls. Texts are
// in the ANSI code page. Tests put their own in to watch each way being taken.
struct launch_services {
  // Whether a program may be started by launch and the waiting starts (the maker's trust).
  bool (*trusted)(const std::string& path);
  // Starts a program or address as the logged-on user; a ShellExecute code.
  int (*user_launch)(const std::string& file, const std::string& parameters);
  // Starts a program or address as the interactive desktop does; true when started.
  bool (*desktop_launch)(const std::string& file, const std::string& parameters);
};

// The services of the running program.
launch_services system_launch_services();

// Start through the maker's utility library when it is present in the Tarnsafe folder,
// signed and new enough, else the way ShellExecuteW starts the file ("open", SW_SHOW).
int launch_as_user(const std::string& file, const std::string& parameters);

class CObjApp : public CObjRegsister {
 public:
  CObjApp() : CObjApp(system_launch_services()) {}
  explicit CObjApp(const launch_services& services) : services_(services) {}

  int32_t GetMethodId(const char* name) override;
  int InvokeText(int32_t id, const char* const* args, int argc, value_ref& result) override;

 private:
  int launch(const char* const* args, int argc, bool check_signature);
  int open_address(const std::string& address);
  int start_browser(const std::string& program, const std::string& parameters, bool& done);
  int launch_and_wait(const char* const* args, int argc, bool wait_for_input);

  launch_services services_;
};

}  // namespace os
