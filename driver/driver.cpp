#include "driver/driver.h"

#include <memory>
#include <vector>

#include "engine/cscript.h"
#include "modules/base64.h"
#include "modules/builtin_modules.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "system/endpoints.h"
#include "system/http_download.h"
#include "system/httplog.h"
#include "system/script_thread.h"
#include "system/system_modules.h"
#include "values/nocase_string.h"
#include "values/varstream.h"

extern const char kShippedScriptBase64[];

namespace setlet {
namespace {

// The command line is taken as __cmd__ from this many UTF-16 characters on.
constexpr size_t kMinCommandLine = 10;

// Module names the built-in table does not know are offered here: the program adds its own
// "httplog" module through this hook.
int driver_module_factory(const char* name, os::CObjRegsister** out) {
  if (!name || !out || !os::equals_nocase(name, "httplog")) return 0;
  *out = new os::CHttpLog();
  return 1;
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

// The file-name way: reads the software id from the program's own file name, fetches the
// software's description and hands it to the script. False when the fetch failed and the
// program must end without running the script.
bool set_file_name_globals(os::CScript& engine, const std::u16string& program_path) {
  const std::optional<int32_t> id = software_id_from_file_name(program_path);
  if (!id) return true;
  const std::u16string url = software_info_url(*id);
  char* buffer = nullptr;
  uint32_t length = 0;
  os::CHttpDownImpl<os::CDownCallBackImpl> download(os::kDescriptionLimits);
  if (!download.DownloadToMemory(&url, &buffer, &length, nullptr, 0)) {
    delete[] buffer;
    return false;
  }
  if (!buffer) return true;
  auto* stream = new os::varstream();
  stream->append(buffer, length);
  delete[] buffer;
  os::value_ref src = os::new_value();
  src->set_raw_text("cx");
  engine.SetGlobal("__src__", src);
  os::value_ref cx = os::new_value();
  cx->set_stream(stream);
  engine.SetGlobal("__cx__", cx);
  os::value_ref softid = os::new_value();
  softid->set_ui8(static_cast<uint32_t>(*id));  // the 32-bit id, zero-extended
  engine.SetGlobal("__softid__", softid);
  return true;
}

}  // namespace

std::optional<int32_t> software_id_from_file_name(const std::u16string& program_path) {
  std::string narrow;
  platform::wide_to_narrow(program_path, platform::kCodePageUtf8, narrow);
  std::string name(platform::path_remove_extension(platform::path_find_file_name(narrow)));
  if (name.empty()) return std::nullopt;
  for (char& c : name)
    if (c == '_') c = ' ';
  // "%d %s": blanks, a signed decimal number, blanks, then a word of at least one character.
  size_t i = 0;
  auto is_blank = [&](size_t at) {
    return at < name.size() && (name[at] == ' ' || (name[at] >= '\t' && name[at] <= '\r'));
  };
  while (is_blank(i)) ++i;
  bool negative = false;
  if (i < name.size() && (name[i] == '-' || name[i] == '+')) negative = name[i++] == '-';
  uint32_t value = 0;
  const size_t first_digit = i;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
    value = value * 10 + static_cast<uint32_t>(name[i] - '0');  // wraps at 32 bits
  if (i == first_digit) return std::nullopt;
  while (is_blank(i)) ++i;
  if (i >= name.size()) return std::nullopt;  // the word is missing
  const int32_t id = static_cast<int32_t>(negative ? 0u - value : value);
  if (id == 0) return std::nullopt;
  return id;
}

std::u16string software_info_url(int32_t id) {
  const std::string url =
      os::info_origin() + "/soft/getinfo?info=[[" + std::to_string(id) + ",%22%22,0]]";
  return std::u16string(url.begin(), url.end());
}

namespace {

void add_module_tables(os::CScript& engine) {
  const std::span<const os::module_entry> table = os::builtin_modules();
  engine.AddModules(table.data(), table.size());
  const std::span<const os::module_entry> system = os::system_modules();
  engine.AddModules(system.data(), system.size());
}

// A script thread's engine, made, run and ended on that thread. The module factory a thread
// object names is used only when it is this program's own: any other address would be called.
void run_script_thread_file(const std::string& path, uint64_t factory, const os::value_ref& env) {
  os::CScript engine;
  add_module_tables(engine);
  if (factory == reinterpret_cast<uintptr_t>(&driver_module_factory))
    engine.SetModuleFactory(&driver_module_factory);
  if (env) engine.SetGlobal("$thread_env", env);
  if (platform::path_exists(path)) engine.RunFile(path.c_str(), nullptr);
}

}  // namespace

void install_modules(os::CScript& engine) {
  add_module_tables(engine);
  os::provide_system_classes();
  os::set_script_file_runner(&run_script_thread_file);
  engine.SetModuleFactory(&driver_module_factory);
}

bool set_startup_globals(os::CScript& engine, const std::optional<std::u16string>& command_line,
                         const std::u16string& program_path) {
  if (command_line && command_line->size() >= kMinCommandLine) {
    set_command_line_globals(engine, *command_line);
    return true;
  }
  return set_file_name_globals(engine, program_path);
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
    std::u16string program;
    platform::narrow_to_wide(platform::module_file_name(), platform::ansi_code_page(), program);
    // Without the software's description the script does not run (COM stays initialised).
    if (!set_startup_globals(*engine, command_line, program)) return 0;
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
