// The emulated Windows machine: one folder on the host (the machine root) laid out like a
// Wine prefix, and the machine facts kept in its settings file.
//
// Layout of the root:
//   drive_c/            the C: drive (Windows, Program Files, Users, ProgramData, ...)
//   dosdevices/c:       link to ../drive_c; other drive letters are links too
//   dosdevices/z:       link to the host's root folder, so every host path has a Windows form
//   setlet.ini          the machine facts below, readable and editable
//   registry.db         the registry store
#pragma once

#include <string>

namespace platform {

// Host path of the machine root: $SETLET_ROOT, or setlet/machine under the user's XDG data
// folder ($XDG_DATA_HOME, by default ~/.local/share).
std::string machine_root();

// Host path of the settings file inside the root.
std::string machine_settings_path();

// Creates whatever is missing of the folder tree, drive links and settings file. Existing
// files (also those of a Wine prefix) are left alone. On failure returns false and tells why.
bool init_machine(std::string* error = nullptr);

// init_machine once per root per process; later calls are cheap.
bool ensure_machine();

struct machine_settings {
  unsigned major_version = 10;
  unsigned minor_version = 0;
  unsigned build_number = 19045;
  unsigned service_pack = 0;
  bool is_64bit = true;  // the machine; the emulated program itself is a 32-bit process
  unsigned user_language = 0x0409;
  unsigned system_language = 0x0409;
  unsigned ansi_code_page = 65001;
  unsigned dpi = 96;
  std::string user_name;  // default: the host user's name
  std::string computer_name = "SETLET-PC";
  bool administrator = true;        // false: writes to machine-wide registry keys are refused
  std::string runner;               // command that runs Windows programs (e.g. "wine"); empty: none
  std::string opener = "xdg-open";  // command that opens documents and web addresses
  std::string message_box_answer;   // scripted button for message boxes; empty: the default
};

// The settings of the current machine root, read once and kept until the root changes or
// reload_machine_settings is called.
machine_settings current_machine_settings();

// Forgets the kept settings (and the ANSI code page taken from them), so the next use reads
// the file again.
void reload_machine_settings();

// Writes one setting into the settings file ("ansi_code_page", "runner", ...). False for an
// unknown name or when the file cannot be written.
bool write_machine_setting(const std::string& name, const std::string& value);

// The settings file text for the given facts.
std::string settings_file_text(const machine_settings& settings);

}  // namespace platform
