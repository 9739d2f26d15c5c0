#include "driver/driver.h"

#include <memory>
#include <vector>

#include "engine/cscript.h"
#include "engine/expressions.h"
#include "modules/base64.h"
#include "modules/builtin_modules.h"
#include "modules/logic.h"
#include "platform/codepage.h"
#include "platform/process.h"

extern const char kShippedScriptBase64[];

namespace setlet {
namespace {

// The command line is taken as __cmd__ from this many UTF-16 characters on.
constexpr size_t kMinCommandLine = 10;

// Module names the engine does not know are offered here. The program adds its own
// "httplog" module through this hook once that module exists.
int driver_module_factory(const char*, os::CObjRegsister**) {
  return 0;
}

void set_command_line_globals(os::CScript& engine, const std::u16string& command_line) {
  std::string narrow;
  platform::wide_to_narrow(command_line, platform::ansi_code_page(), narrow);
  os::value_ref cmd = os::new_value();
  cmd->set_text(narrow.c_str());
  engine.SetGlobal("__cmd__", cmd);
  os::value_ref src = os::new_value();
  src->set_raw_text("cmd");
  engine.SetGlobal("__src__", src);
}

}  // namespace

void install_modules(os::CScript& engine) {
  const std::span<const os::module_entry> table = os::builtin_modules();
  engine.AddModules(table.data(), table.size());
  engine.SetModuleFactory(&driver_module_factory);
  os::set_integer_calculator(&os::IntegerCalc);
}

void set_startup_globals(os::CScript& engine, const std::optional<std::u16string>& command_line) {
  if (command_line && command_line->size() >= kMinCommandLine)
    set_command_line_globals(engine, *command_line);
  // A shorter command line leaves the globals unset; the software id in the program's file
  // name is not looked at yet.
}

int run_stored_script(os::CScript& engine, std::string_view base64_script) {
  const size_t length = base64_script.size();
  if (length == 0) return 0;
  std::vector<char> buffer(length + 1, '\0');
  size_t written = 0;
  if (!os::base64_decode(base64_script, buffer.data(), length, written) || written > length)
    return 0;
  buffer[written] = '\0';
  return engine.RunString(buffer.data());
}

std::string_view shipped_script_base64() {
  return kShippedScriptBase64;
}

int run_driver(const std::optional<std::u16string>& command_line, std::string_view base64_script) {
  platform::co_initialize();
  {
    auto engine = std::make_unique<os::CScript>();
    install_modules(*engine);
    set_startup_globals(*engine, command_line);
    run_stored_script(*engine, base64_script);
    platform::co_uninitialize();
  }
  return 0;
}

std::u16string join_command_line(int argc, const char* const* argv) {
  std::string joined;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i] ? argv[i] : "";
    if (i) joined += ' ';
    if (arg.empty() || arg.find_first_of(" \t") != std::string::npos)
      joined += '"' + arg + '"';
    else
      joined += arg;
  }
  std::u16string wide;
  platform::narrow_to_wide(joined, platform::kCodePageUtf8, wide);
  return wide;
}

}  // namespace setlet
