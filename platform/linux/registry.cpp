/*
 * Emulates a registry of keys and typed values stored in an SQLite file named registry.db under
 * the machine root, with one connection shared by the process's threads. Keys form a tree in the
 * keys table, where each row holds a parent id, the name and a case-folded name. Values live in
 * vals, keyed by key id and folded name. Two fixed hive rows anchor HKLM and HKCU, and HKCR is a
 * merged view of the user's and the machine's Classes keys. Each public call runs its body through
 * run(), which takes a recursive lock, opens, seeds and verifies the store on first use, and wraps
 * the body in a transaction or savepoint. Store failures throw store_error; run turns it into
 * kErrorRegistryIoFailed, and the failure text is kept for registry_store_problem.
 */
#include "platform/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include "platform/codepage.h"
#include "platform/machine.h"
#include "platform/registry_ansi.h"
#include "platform/text.h"

namespace platform {

// Hive rows of the store: every key belongs to one of them.
constexpr int64_t kHiveMachine = 1;
// The hive ids are fixed. seed can then insert them with INSERT OR IGNORE, and key_alive can
// accept them without a query.
constexpr int64_t kHiveUser = 2;

// The state behind a reg_key handle, held through a shared_ptr. Predefined roots keep no ids and
// are resolved on each call by key_ids. Opened keys cache the stored ids found at open time, and
// key_alive rechecks these later because another call may have deleted the key since.
struct reg_key_state {
  reg_root root;
  bool predefined = false;
  std::vector<std::string> path;  // logical components below the root, UTF-8
  // The rights asked for at open, with the two view bits removed. Predefined handles pass every
  // has_access check whatever this holds.
  uint32_t access = kKeyAllAccess;
  // Either 32 or 64. It decides whether HKLM\SOFTWARE keys and some Classes keys are redirected
  // under WOW6432Node. Predefined handles take default_view().
  int view = 32;
  int64_t id = 0;          // the key itself (HKLM, HKCU)
  int64_t user_id = 0;     // HKCR: the key under HKCU\Software\Classes, 0 when absent
  int64_t machine_id = 0;  // HKCR: the key under HKLM\SOFTWARE\Classes, 0 when absent
};

namespace {

// A failed store operation; ends the current call with ERROR_REGISTRY_IO_FAILED. What went
// wrong is kept for registry_store_problem.
struct store_error {};

// A lock separate from g_lock, so registry_store_problem can read the text without waiting for a
// store call to finish.
std::mutex g_problem_lock;
// The text of the latest store failure. Each new failure overwrites it, and success never clears
// it.
std::string g_problem;

void set_problem(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_problem_lock);
  g_problem = text;
}

// Describes an SQLite failure on the store so that a person can act on it, and fails.
[[noreturn]] void store_failed(sqlite3* db, int rc, const std::string& path) {
  // Extended result codes carry the primary code in the low byte. For example,
  // SQLITE_BUSY_SNAPSHOT (517) & 0xFF gives SQLITE_BUSY (5), so every busy variant lands in one
  // case.
  const int primary = rc & 0xFF;
  // Without a connection there is no per-connection message, so the generic text for the code is
  // used instead.
  const std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  std::string what;
  switch (primary) {
    case SQLITE_CORRUPT:
      what = "is damaged (" + detail + "); restore it from a backup or remove it";
      break;
    case SQLITE_NOTADB:
      what = "is not a registry store (" + detail + ")";
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      what = "is locked by another process (" + detail + ")";
      break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      what = "cannot be written: it or its folder is read-only (" + detail + ")";
      break;
    case SQLITE_CANTOPEN:
      what = "cannot be opened (" + detail + ")";
      break;
    case SQLITE_FULL:
      what = "cannot grow: the disk is full";
      break;
    default:
      what = "failed (" + detail + ")";
      break;
  }
  set_problem("the registry store " + path + " " + what);
  // The problem text is set before the throw. run catches the throw and turns it into
  // kErrorRegistryIoFailed.
  throw store_error{};
}

// Declared here because statement and exec report failures with the store path, and they come
// before connection() is defined.
std::string current_store_path();

// A request holding any of these bits counts as a write. open_or_create refuses such HKLM opens to
// non-administrators before the store is touched.
constexpr uint32_t kWriteRights =
    kKeySetValue | kKeyCreateSubKey | 0x20 | kDelete | 0x40000 | 0x80000;

// ---------------------------------------------------------------------------------------------
// The store connection: one per process and machine root, shared by the threads under a lock.

struct store {
  sqlite3* db = nullptr;
  std::string root;
  // The process that opened db. After a fork, getpid() differs, and connection() then opens a
  // fresh connection for the child.
  pid_t pid = 0;
  // Raised by reg_transaction. While it is above zero, run uses savepoints instead of its own
  // BEGIN and COMMIT.
  int depth = 0;  // open transaction levels
};

// Recursive, so run can lock it again on the same thread while a reg_transaction holds it for its
// whole lifetime.
std::recursive_mutex g_lock;
store g_store;

// A wrapper that owns one prepared statement. Every failing prepare, bind or step throws through
// store_failed, and the destructor finalizes, so a statement abandoned by an exception is still
// released.
class statement {
 public:
  statement(sqlite3* db, const char* sql) : db_(db) {
    const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) store_failed(db, rc, current_store_path());
  }
  ~statement() { sqlite3_finalize(stmt_); }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;

  statement& bind(int i, int64_t v) { return checked(sqlite3_bind_int64(stmt_, i, v)); }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the argument string need not outlive the
  // statement.
  statement& bind(int i, const std::string& v) {
    return checked(
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  // Value data is bound as a blob so that arbitrary bytes, embedded NULs included, go in
  // unchanged.
  statement& bind_blob(int i, const std::string& v) {
    return checked(
        sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  // True while a row is available. Any failure, damage found on the way included, ends the
  // call: a listing is never cut short silently.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    store_failed(db_, rc, current_store_path());
  }
  int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
  // Reads the column as raw bytes, so text and blob columns both come back byte for byte. A NULL
  // column gives an empty string.
  std::string text(int col) {
    const void* p = sqlite3_column_blob(stmt_, col);
    const int n = sqlite3_column_bytes(stmt_, col);
    // A null pointer with a positive length means SQLite could not make the copy. This is reported
    // as out of memory rather than returned as empty data.
    if (!p && n > 0) store_failed(db_, SQLITE_NOMEM, current_store_path());
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  statement& checked(int rc) {
    if (rc != SQLITE_OK) store_failed(db_, rc, current_store_path());
    return *this;
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) store_failed(db, rc, current_store_path());
}

// Looks up a child by its folded name, which matches the UNIQUE(parent, fold) constraint and makes
// lookups case-insensitive. The result is 0 when no such child exists.
int64_t child_id(sqlite3* db, int64_t parent, const std::string& name) {
  statement s(db, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  s.bind(1, parent).bind(2, fold_case(name));
  return s.step() ? s.integer(0) : 0;
}

// Follows parts down from start, one name at a time, and returns 0 at the first missing component.
// With empty parts the result is start itself.
int64_t walk(sqlite3* db, int64_t start, const std::vector<std::string>& parts) {
  int64_t id = start;
  for (const std::string& part : parts) {
    id = child_id(db, id, part);
    if (id == 0) return 0;
  }
  return id;
}

// Works like walk, but inserts each missing component. *created becomes true only when at least
// one key was inserted, so creating a key that already exists reports false.
int64_t create_walk(sqlite3* db, int64_t start, const std::vector<std::string>& parts,
                    bool* created) {
  int64_t id = start;
  if (created) *created = false;
  for (const std::string& part : parts) {
    const int64_t next = child_id(db, id, part);
    if (next != 0) {
      id = next;
      continue;
    }
    statement s(db, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
    s.bind(1, id).bind(2, part).bind(3, fold_case(part));
    s.step();
    // The new row's id becomes the parent of the next component. For example, creating A\B where
    // neither exists inserts A under the start key and then B under A.
    id = sqlite3_last_insert_rowid(db);
    if (created) *created = true;
  }
  return id;
}

// Checks that a cached id still names a row, since a key may be deleted while a handle to it stays
// open.
bool key_alive(sqlite3* db, int64_t id) {
  if (id == kHiveMachine || id == kHiveUser) return true;
  statement s(db, "SELECT 1 FROM keys WHERE id = ?1");
  s.bind(1, id);
  return s.step();
}

// The match is on the folded name, so the case of the name does not matter. type and data are
// written only when a row is found.
bool get_value(sqlite3* db, int64_t key, const std::string& name, uint32_t& type,
               std::string& data) {
  statement s(db, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
  s.bind(1, key).bind(2, fold_case(name));
  if (!s.step()) return false;
  type = static_cast<uint32_t>(s.integer(0));
  data = s.text(1);
  return true;
}

void put_value(sqlite3* db, int64_t key, const std::string& name, uint32_t type,
               const std::string& data) {
  // An existing value keeps its place in the enumeration order (and its spelling).
  statement s(db,
              "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
              "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  // name keeps the caller's spelling and fold carries the lookup form. On a conflict, only type
  // and data are replaced.
  s.bind(1, key).bind(2, name).bind(3, fold_case(name)).bind(4, static_cast<int64_t>(type));
  s.bind_blob(5, data);
  s.step();
}

// Ordered by folded name, so subkey listings come out sorted without regard to case.
std::vector<std::pair<int64_t, std::string>> children(sqlite3* db, int64_t key) {
  std::vector<std::pair<int64_t, std::string>> out;
  statement s(db, "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY fold");
  s.bind(1, key);
  while (s.step()) out.push_back({s.integer(0), s.text(1)});
  return out;
}

// Ordered by row id, which is creation order. An update keeps its row, so a rewritten value keeps
// its position.
std::vector<reg_value_entry> values_of(sqlite3* db, int64_t key) {
  std::vector<reg_value_entry> out;
  statement s(db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id");
  s.bind(1, key);
  while (s.step()) out.push_back({s.text(0), static_cast<uint32_t>(s.integer(1)), s.text(2)});
  return out;
}

// Deletes the values of `key` and every key below it (and `key` itself unless kept). The tree
// is gathered by a recursive query, which SQLite runs as a loop: no depth can overflow the
// stack, and UNION stops at keys met twice should damage have made a loop.
void delete_subtree(sqlite3* db, int64_t key, bool keep_key) {
  // ?1 is the root of the gathered tree. The same prefix heads both DELETE statements below.
  static const char kTree[] =
      "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION SELECT k.id FROM keys k JOIN tree"
      " ON k.parent = tree.id) ";
  // Values are deleted first, because once the key rows are gone the tree can no longer be
  // gathered.
  statement v(db, (std::string(kTree) + "DELETE FROM vals WHERE key IN tree").c_str());
  v.bind(1, key);
  v.step();
  statement k(db, (std::string(kTree) + "DELETE FROM keys WHERE id IN tree AND id != ?2").c_str());
  // -1 matches no id, so when keep_key is false the root row is deleted along with the rest.
  k.bind(1, key).bind(2, keep_key ? key : int64_t{-1});
  k.step();
}

// ---------------------------------------------------------------------------------------------
// Store set-up and the keys a new machine starts with.

void seed_value(sqlite3* db, int64_t hive, const std::string& path, const std::string& name,
                uint32_t type, const std::string& data) {
  // Creates the path's keys as needed. An empty name with empty data only makes sure the key
  // exists and stores no default value.
  const int64_t key = create_walk(db, hive, split_path_components(path), nullptr);
  if (!name.empty() || !data.empty()) put_value(db, key, name, type, data);
}

// REG_SZ data: the UTF-16 bytes of the text followed by a two-byte zero terminator.
std::string sz(const std::string& utf8) {
  return utf16_bytes_from_utf8(utf8) + std::string(2, '\0');
}

// Four bytes, least significant first. For example, dword(0x1234) gives 34 12 00 00.
std::string dword(uint32_t v) {
  std::string d(4, '\0');
  for (int i = 0; i < 4; ++i) d[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return d;
}

// Takes the trimmed text after the colon on the first "model name" line of /proc/cpuinfo. A fixed
// name is used when no such line has a colon.
std::string processor_name() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 only tests whether the line starts with the prefix.
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) return std::string(trim(line.substr(colon + 1)));
    }
  }
  return "Intel(R) Core(TM) CPU";
}

// The first processor's speed as the host reports it; 0 when it does not.
uint32_t processor_mhz() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    double mhz = 0;
    // Whitespace in the format matches the tabs cpuinfo puts before the colon. For example, "cpu
    // MHz\t\t: 2399.998" rounds to 2400. Readings below 1 or at least 1e6 are skipped, and later
    // lines are tried.
    if (line.rfind("cpu MHz", 0) == 0 && std::sscanf(line.c_str(), "cpu MHz : %lf", &mhz) == 1 &&
        mhz >= 1 && mhz < 1e6)
      return static_cast<uint32_t>(mhz + 0.5);
  }
  return 0;
}

// Fills a new store inside set_up's transaction. The two hive rows get fixed ids and parent 0, and
// the machine settings then decide the version, build, code page and folder values.
void seed(sqlite3* db) {
  statement top(db, "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(?1, 0, ?2, ?3)");
  top.bind(1, kHiveMachine)
      .bind(2, std::string("HKEY_LOCAL_MACHINE"))
      .bind(3, std::string("HKEY_LOCAL_MACHINE"));
  top.step();
  statement top2(db, "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(?1, 0, ?2, ?3)");
  top2.bind(1, kHiveUser)
      .bind(2, std::string("HKEY_CURRENT_USER"))
      .bind(3, std::string("HKEY_CURRENT_USER"));
  top2.step();

  const machine_settings s = current_machine_settings();
  const std::string nt = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  const std::string build = std::to_string(s.build_number);
  seed_value(db, kHiveMachine, nt, "ProductName", kRegSz,
             sz(s.major_version >= 10 ? "Windows 10 Pro" : "Windows"));
  seed_value(db, kHiveMachine, nt, "CurrentBuild", kRegSz, sz(build));
  seed_value(db, kHiveMachine, nt, "CurrentBuildNumber", kRegSz, sz(build));
  // Major versions of 10 and above report "6.3" here, and the real numbers go in the two DWORD
  // values below. Settings of 6.1, for example, give "6.1".
  seed_value(db, kHiveMachine, nt, "CurrentVersion", kRegSz,
             sz(s.major_version >= 10
                    ? "6.3"
                    : std::to_string(s.major_version) + "." + std::to_string(s.minor_version)));
  seed_value(db, kHiveMachine, nt, "CurrentMajorVersionNumber", kRegDword, dword(s.major_version));
  seed_value(db, kHiveMachine, nt, "CurrentMinorVersionNumber", kRegDword, dword(s.minor_version));
  if (s.service_pack > 0)
    seed_value(db, kHiveMachine, nt, "CSDVersion", kRegSz,
               sz("Service Pack " + std::to_string(s.service_pack)));
  const std::string cv = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  seed_value(db, kHiveMachine, cv, "ProgramFilesDir", kRegSz, sz("C:\\Program Files"));
  seed_value(db, kHiveMachine, cv, "CommonFilesDir", kRegSz, sz("C:\\Program Files\\Common Files"));
  // Only 64-bit machines get the WOW6432Node copies. These are what the 32-bit view reads through
  // physical_path.
  if (s.is_64bit) {
    seed_value(db, kHiveMachine, cv, "ProgramFilesDir (x86)", kRegSz,
               sz("C:\\Program Files (x86)"));
    const std::string wow = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion";
    seed_value(db, kHiveMachine, wow, "ProgramFilesDir", kRegSz, sz("C:\\Program Files (x86)"));
    seed_value(db, kHiveMachine, wow, "CommonFilesDir", kRegSz,
               sz("C:\\Program Files (x86)\\Common Files"));
  }
  // An empty name with empty data only creates the key.
  seed_value(db, kHiveMachine, cv + "\\App Paths", "", kRegSz, "");
  seed_value(db, kHiveMachine, "SOFTWARE\\Classes", "", kRegSz, "");
  seed_value(db, kHiveMachine, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP", kRegSz,
             sz(std::to_string(s.ansi_code_page)));
  seed_value(db, kHiveMachine, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
             "ProcessorNameString", kRegSz, sz(processor_name()));
  // ~MHz is left out when processor_mhz finds no usable speed.
  if (const uint32_t mhz = processor_mhz())
    seed_value(db, kHiveMachine, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "~MHz",
               kRegDword, dword(mhz));
  seed_value(db, kHiveUser, "Software\\Classes", "", kRegSz, "");
  seed_value(db, kHiveUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "", kRegSz, "");
  // Stored as an expandable string, with the variable left unexpanded in the data.
  seed_value(db, kHiveUser, "Environment", "TEMP", kRegExpandSz,
             sz("%USERPROFILE%\\AppData\\Local\\Temp"));
}

// Whether the store has tables at all: a new file is set up, one with tables must be ours.
bool store_is_empty(sqlite3* db) {
  // Counts every schema object. A file holding any object, ours or not, is left for verify to
  // judge.
  statement s(db, "SELECT count(*) FROM sqlite_master");
  return s.step() && s.integer(0) == 0;
}

// Checks that the store is ours and whole before anything is read from it. SQLite finds most
// damage only when it reads the damaged page, which may be after part of a listing was
// printed; the check looks at every page once, when the store is opened.
void verify(sqlite3* db, const std::string& path) {
  {
    // The count is 3 only when all three tables exist. Tables with other names do not affect it.
    statement tables(db,
                     "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND"
                     " name IN ('meta', 'keys', 'vals')");
    const bool ours = tables.step() && tables.integer(0) == 3;
    std::string format;
    if (ours) {
      statement f(db, "SELECT value FROM meta WHERE name = 'format'");
      if (f.step()) format = f.text(0);
    }
    // A missing format row also fails, because format then stays empty.
    if (!ours || format != "1") {
      set_problem("the registry store " + path +
                  " is not a registry store (an SQLite file of another program or format)");
      throw store_error{};
    }
  }
  // integrity_check(1) stops at the first problem and returns "ok" when it finds none. The single
  // line it returns goes into the message.
  statement check(db, "PRAGMA integrity_check(1)");
  // A check that returns no row gives an empty verdict, which is reported as damage.
  const std::string verdict = check.step() ? check.text(0) : std::string();
  if (verdict != "ok") {
    set_problem("the registry store " + path +
                " is damaged; restore it from a backup or remove it (" + verdict + ")");
    throw store_error{};
  }
}

// Prepares a writable store in order: switch to the WAL journal, create the schema, seed and mark
// format 1 if the file is empty, commit, then verify. verify also runs for stores that already
// existed.
void set_up(sqlite3* db, const std::string& path) {
  // Changing the journal mode needs the store to itself for a moment; others may hold it.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) break;
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) break;  // found below
    // 200 tries 20 ms apart wait about four seconds in all. If the store is still busy after that,
    // it stays in its previous journal mode.
    usleep(20000);
  }
  exec(db, "PRAGMA synchronous=NORMAL");
  // IMMEDIATE takes the write lock at once, so two processes finding the same empty file cannot
  // both create tables. The second waits under the busy timeout and then finds them.
  exec(db, "BEGIN IMMEDIATE");
  try {
    if (store_is_empty(db)) {
      exec(db,
           "CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT);"
           "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
           " parent INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
           " UNIQUE(parent, fold));"
           "CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT,"
           " key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
           " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));");
      seed(db);
      exec(db, "INSERT INTO meta(name, value) VALUES('format', '1')");
    }
    exec(db, "COMMIT");
  } catch (const store_error&) {
    // Rolls back so that a half-made schema or seed does not remain for the next open to mistake
    // for a store.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  verify(db, path);
}

// name is either a path or a file: URI; path is used only in messages. A failed open can still
// return a handle, which is closed here.
sqlite3* open_file(const std::string& name, const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    const std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    set_problem("the registry store " + path + " cannot be opened (" + detail + ")");
    throw store_error{};
  }
  // Steps wait up to 60 seconds on locks held by other processes before reporting SQLITE_BUSY.
  sqlite3_busy_timeout(db, 60000);
  return db;
}

// Opens the store file. On a machine whose store cannot be written (a read-only folder or
// file) it is opened for reading, so that queries and exports still work.
sqlite3* open_store(const std::string& path) {
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    set_problem("the registry store " + path + " is a folder, not a registry store");
    throw store_error{};
  }
  // The folder is everything before the last slash. Store paths are built as root +
  // "/registry.db", so a slash is always present.
  const std::string folder = path.substr(0, path.rfind('/'));
  const bool folder_writable = ::access(folder.c_str(), W_OK) == 0;
  // A read-only folder makes the store read-only even when the file itself could be written. A
  // missing file in a writable folder counts as writable, since it will be created.
  const bool writable = folder_writable && (!exists || ::access(path.c_str(), W_OK) == 0);
  if (!exists && !folder_writable) {
    set_problem("the registry store " + path + " cannot be made: its folder is read-only");
    throw store_error{};
  }
  if (writable) {
    sqlite3* db = open_file(path, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    try {
      set_up(db, path);
    } catch (const store_error&) {
      sqlite3_close_v2(db);
      throw;
    }
    return db;
  }
  // Read only. The journal beside the store is read when SQLite can share it; when even that
  // is impossible, nobody changes the store while this machine cannot, and it is read as it
  // stands, without the lock files SQLite would otherwise create.
  for (const char* mode : {"mode=ro", "immutable=1"}) {
    // Builds a URI such as file:<path>?mode=ro for the read-only open.
    char* uri = sqlite3_mprintf("file:%s?%s", path.c_str(), mode);
    const std::string text = uri ? uri : "";
    sqlite3_free(uri);
    sqlite3* db = open_file(text, path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    try {
      verify(db, path);
      return db;
    } catch (const store_error&) {
      sqlite3_close_v2(db);
      // A failure under mode=ro goes on to try immutable=1. A failure under immutable=1 is
      // rethrown.
      if (std::string(mode) != "mode=ro") throw;
    }
  }
  throw store_error{};
}

// The connection for the current root; opened (and the store set up) on first use. A child
// process made by fork opens its own, leaving the parent's alone.
sqlite3* connection() {
  const std::string root = machine_root();
  // A change of machine root or a fork drops the cached connection. The child only forgets the
  // parent's handle and never closes it.
  if (g_store.db && (g_store.root != root || g_store.pid != getpid())) {
    if (g_store.pid == getpid()) sqlite3_close_v2(g_store.db);
    g_store = store{};
  }
  if (g_store.db) return g_store.db;
  // When the machine is not ready, the reason text from init_machine is recorded as the problem.
  if (!ensure_machine()) {
    std::string why;
    init_machine(&why);
    set_problem("the machine cannot be set up: " + why);
    throw store_error{};
  }
  sqlite3* db = open_store(root + "/registry.db");
  g_store.db = db;
  g_store.root = root;
  g_store.pid = getpid();
  // The transaction depth restarts at zero for every new connection.
  g_store.depth = 0;
  return db;
}

// Used in messages. It reflects the open connection's root when there is one, and otherwise the
// root a new connection would use.
std::string current_store_path() {
  return (g_store.db ? g_store.root : machine_root()) + "/registry.db";
}

// Runs one registry call. Writes run in a transaction of their own (or a savepoint inside the
// caller's reg_transaction) that is kept only when the call succeeds.
long run(bool writes, const std::function<long(sqlite3*)>& body) {
  // Serialises all threads on the one connection for the whole call, including begin and commit.
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  sqlite3* db = nullptr;
  try {
    db = connection();
  } catch (const store_error&) {
    return kErrorRegistryIoFailed;
  }
  // A call inside a reg_transaction must not begin or commit by itself, so it uses a savepoint
  // instead.
  const bool own = g_store.depth == 0;
  try {
    if (own)
      exec(db, writes ? "BEGIN IMMEDIATE" : "BEGIN");
    else
      exec(db, "SAVEPOINT call");
  } catch (const store_error&) {
    return kErrorRegistryIoFailed;
  }
  long rc;
  try {
    rc = body(db);
  } catch (const store_error&) {
    rc = kErrorRegistryIoFailed;
  }
  // Reads keep their transaction whatever the result, since they have nothing to undo. Writes keep
  // their changes only on kErrorSuccess.
  const bool keep = rc == kErrorSuccess || !writes;
  if (own) {
    // If COMMIT fails, the rollback runs and a success becomes kErrorRegistryIoFailed. For
    // example, a write whose COMMIT hits a full disk reports the I/O error rather than success.
    if (keep && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return rc;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return keep ? kErrorRegistryIoFailed : rc;
  }
  // ROLLBACK TO undoes the call's changes but leaves the savepoint open. RELEASE is therefore
  // needed in both cases to remove it.
  if (!keep) sqlite3_exec(db, "ROLLBACK TO call", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "RELEASE call", nullptr, nullptr, nullptr);
  return rc;
}

// ---------------------------------------------------------------------------------------------
// Views and redirection.

bool wow64() {
  // Only a 64-bit machine has two views. On a 32-bit machine nothing is redirected.
  return current_machine_settings().is_64bit;
}

// COM class keys that have a separate 32-bit copy under Classes\Wow6432Node.
void redirect_classes(std::vector<std::string>& rest, int view) {
  static const char* const kRedirected[] = {"CLSID", "DirectShow", "Interface", "Media Type",
                                            "MediaFoundation"};
  // Only the 32-bit view on a 64-bit machine is redirected. For example, CLSID\{x} becomes
  // Wow6432Node\CLSID\{x}, while a name such as .txt is left alone.
  if (view != 32 || !wow64() || rest.empty()) return;
  for (const char* name : kRedirected) {
    if (iequals(rest[0], name)) {
      rest.insert(rest.begin(), "Wow6432Node");
      return;
    }
  }
}

// Keys below HKLM\SOFTWARE that both views share.
bool shared_software_key(const std::vector<std::string>& parts) {
  static const char* const kShared[] = {
      "Clients",
      "Microsoft\\Cryptography\\Calais\\Current",
      "Microsoft\\Cryptography\\Calais\\Readers",
      "Microsoft\\Cryptography\\Services",
      "Microsoft\\CTF\\SystemShared",
      "Microsoft\\CTF\\TIP",
      "Microsoft\\DFS",
      "Microsoft\\Driver Signing",
      "Microsoft\\EnterpriseCertificates",
      "Microsoft\\EventSystem",
      "Microsoft\\MSMQ",
      "Microsoft\\Non-Driver Signing",
      "Microsoft\\Notepad\\DefaultFonts",
      "Microsoft\\OLE",
      "Microsoft\\RAS",
      "Microsoft\\RPC",
      "Microsoft\\SOFTWARE\\Microsoft\\Shared Tools\\MSInfo",
      "Microsoft\\SystemCertificates",
      "Microsoft\\TermServLicensing",
      "Microsoft\\Transaction Server",
      "Microsoft\\Windows\\CurrentVersion\\App Management",
      "Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cursors\\Schemes",
      "Microsoft\\Windows\\CurrentVersion\\DiskCleanup",
      "Microsoft\\Windows\\CurrentVersion\\Drivers",
      "Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers",
      "Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons",
      "Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap",
      "Microsoft\\Windows\\CurrentVersion\\Group Policy",
      "Microsoft\\Windows\\CurrentVersion\\Policies",
      "Microsoft\\Windows\\CurrentVersion\\PreviewHandlers",
      "Microsoft\\Windows\\CurrentVersion\\Setup",
      "Microsoft\\Windows\\CurrentVersion\\Telephony",
      "Microsoft\\Windows NT\\CurrentVersion\\Console",
      "Microsoft\\Windows NT\\CurrentVersion\\FontDpi",
      "Microsoft\\Windows NT\\CurrentVersion\\FontLink",
      "Microsoft\\Windows NT\\CurrentVersion\\FontMapper",
      "Microsoft\\Windows NT\\CurrentVersion\\Fonts",
      "Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
      "Microsoft\\Windows NT\\CurrentVersion\\Gre_Initialize",
      "Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options",
      "Microsoft\\Windows NT\\CurrentVersion\\LanguagePack",
      "Microsoft\\Windows NT\\CurrentVersion\\NetworkCards",
      "Microsoft\\Windows NT\\CurrentVersion\\Perflib",
      "Microsoft\\Windows NT\\CurrentVersion\\Ports",
      "Microsoft\\Windows NT\\CurrentVersion\\Print",
      "Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
      "Microsoft\\Windows NT\\CurrentVersion\\Time Zones",
      "Policies",
      "RegisteredApplications",
  };
  // Each entry is split on backslashes and compared, case-insensitively and as a prefix, with the
  // parts that follow SOFTWARE. So SOFTWARE\Policies\X matches "Policies", while SOFTWARE alone
  // does not.
  for (const char* entry : kShared) {
    const std::vector<std::string> shared = split_path_components(entry);
    if (parts.size() < shared.size() + 1) continue;
    bool match = true;
    for (size_t i = 0; i < shared.size() && match; ++i) match = iequals(parts[i + 1], shared[i]);
    if (match) return true;
  }
  return false;
}

// The stored location of a logical HKLM or HKCU path in a view.
std::vector<std::string> physical_path(reg_root root, std::vector<std::string> parts, int view) {
  const bool software = !parts.empty() && iequals(parts[0], "SOFTWARE");
  // SOFTWARE\Classes, in either hive and in any case, is redirected only for the COM class names.
  // For example, SOFTWARE\Classes\CLSID in view 32 on a 64-bit machine becomes
  // SOFTWARE\Classes\Wow6432Node\CLSID.
  if (software && parts.size() >= 2 && iequals(parts[1], "Classes")) {
    std::vector<std::string> rest(parts.begin() + 2, parts.end());
    redirect_classes(rest, view);
    parts.resize(2);
    parts.insert(parts.end(), rest.begin(), rest.end());
    return parts;
  }
  // Other HKLM\SOFTWARE keys in view 32 move under WOW6432Node, so SOFTWARE\Foo becomes
  // SOFTWARE\WOW6432Node\Foo. Paths that already name WOW6432Node or a shared key stay put, as do
  // HKCU paths and SOFTWARE itself.
  if (root == reg_root::local_machine && software && parts.size() >= 2 && view == 32 && wow64() &&
      !iequals(parts[1], "WOW6432Node") && !shared_software_key(parts))
    parts.insert(parts.begin() + 1, "WOW6432Node");
  return parts;
}

// Maps a logical HKCR path to its stored place under either the user's Software\Classes or the
// machine's SOFTWARE\Classes, applying the same COM redirection.
std::vector<std::string> classes_path(const std::vector<std::string>& logical, int view,
                                      bool user) {
  std::vector<std::string> rest = logical;
  redirect_classes(rest, view);
  std::vector<std::string> out{user ? "Software" : "SOFTWARE", "Classes"};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

int default_view() {
  return wow64() ? 32 : 64;
}

// When both bits are given, 64 wins. The 32 flag on a 32-bit machine means the only view there is,
// which is 64.
int view_of(uint32_t access, int fallback) {
  if (access & kKeyWow64_64Key) return 64;
  if (access & kKeyWow64_32Key) return wow64() ? 32 : 64;
  return fallback;
}

// Every root except local machine maps to the user hive, HKCR included. Callers handle HKCR
// separately before they use this.
int64_t hive_of(reg_root root) {
  return root == reg_root::local_machine ? kHiveMachine : kHiveUser;
}

// The stored key ids behind a handle; predefined roots are looked up anew each time.
void key_ids(sqlite3* db, const reg_key_state& k, int64_t& id, int64_t& user, int64_t& machine) {
  // Every output starts at 0, and only those that apply to the root are filled in.
  id = user = machine = 0;
  if (k.root != reg_root::classes_root) {
    id = k.predefined ? hive_of(k.root) : k.id;
    return;
  }
  if (k.predefined) {
    // A predefined HKCR handle looks up both Classes keys on each call. A Classes key created or
    // deleted after the handle was made is therefore seen.
    user = walk(db, kHiveUser, {"Software", "Classes"});
    machine = walk(db, kHiveMachine, {"SOFTWARE", "Classes"});
  } else {
    // A cached id that no longer exists becomes 0, as if that side had never existed.
    user = k.user_id && key_alive(db, k.user_id) ? k.user_id : 0;
    machine = k.machine_id && key_alive(db, k.machine_id) ? k.machine_id : 0;
  }
}

// The one key reads and writes of a handle go to: for HKCR the user's key when it exists.
long target_key(sqlite3* db, const reg_key_state& k, int64_t& key, bool& machine_side) {
  int64_t id, user, machine;
  key_ids(db, k, id, user, machine);
  if (k.root != reg_root::classes_root) {
    if (!key_alive(db, id)) return kErrorKeyDeleted;
    key = id;
    machine_side = k.root == reg_root::local_machine;
    return kErrorSuccess;
  }
  // HKCR writes prefer the user's key. machine_side tells the caller to check for administrator
  // rights.
  key = user ? user : machine;
  machine_side = user == 0;
  return key ? kErrorSuccess : kErrorKeyDeleted;
}

bool may_write_machine() {
  return current_machine_settings().administrator;
}

// Splits a subkey text on backslashes (a slash is an ordinary character in key names).
long split_subkey(const std::string& subkey, std::vector<std::string>& parts) {
  parts.clear();
  if (!subkey.empty() && subkey[0] == '\\') return kErrorBadPathname;
  std::string current;
  for (size_t i = 0; i < subkey.size(); ++i) {
    if (subkey[i] != '\\') {
      current += subkey[i];
      continue;
    }
    if (current.empty()) return kErrorBadPathname;
    parts.push_back(std::move(current));
    current.clear();
  }
  if (!current.empty()) parts.push_back(std::move(current));
  for (const std::string& part : parts) {
    // Names are counted in UTF-16 units as Windows counts them; a NUL cannot be in a name.
    if (utf16_bytes_from_utf8(part).size() / 2 > kMaxKeyNameLength) return kErrorInvalidParameter;
    if (part.find('\0') != std::string::npos) return kErrorInvalidParameter;
  }
  return kErrorSuccess;
}

// A key path below a root key holds at most kMaxKeyDepth names.
long check_depth(size_t parent_depth, size_t added) {
  return parent_depth + added > kMaxKeyDepth ? kErrorInvalidParameter : kErrorSuccess;
}

long open_or_create(const reg_key& parent, const std::string& subkey_utf8, uint32_t access,
                    reg_key& result, bool create, bool* created) {
  if (created) *created = false;
  if (!parent.is_open()) return kErrorInvalidHandle;
  std::vector<std::string> parts;
  if (long rc = split_subkey(subkey_utf8, parts); rc != kErrorSuccess) return rc;
  const reg_key_state& p = *parent.state_;
  // The depth counts the parent's logical path plus the new parts, so opening through a deep
  // parent counts from the root.
  if (long rc = check_depth(p.path.size(), parts.size()); rc != kErrorSuccess) return rc;
  auto state = std::make_shared<reg_key_state>();
  state->root = p.root;
  state->path = p.path;
  state->path.insert(state->path.end(), parts.begin(), parts.end());
  // The view bits are not kept as rights, because view_of has already consumed them.
  state->access = access & ~(kKeyWow64_32Key | kKeyWow64_64Key);
  state->view = view_of(access, p.view);
  const bool wants_write = (access & kWriteRights) != 0;
  // This is checked before the store is touched. HKCR creations on the machine side are checked
  // later, once it is known which side the key lands on.
  if (state->root == reg_root::local_machine && wants_write && !may_write_machine())
    return kErrorAccessDenied;

  // A plain open runs as a read, so it takes no write lock.
  const long rc = run(create, [&](sqlite3* db) -> long {
    if (state->root != reg_root::classes_root) {
      int64_t parent_id, u, m;
      // The parent must still exist even though the child is walked by its full path from the
      // hive. Opening through a deleted parent therefore fails.
      key_ids(db, p, parent_id, u, m);
      if (!key_alive(db, parent_id)) return kErrorKeyDeleted;
      const std::vector<std::string> physical =
          physical_path(state->root, state->path, state->view);
      const int64_t hive = hive_of(state->root);
      state->id = create ? create_walk(db, hive, physical, created) : walk(db, hive, physical);
      return state->id ? kErrorSuccess : kErrorFileNotFound;
    }
    const std::vector<std::string> user_path = classes_path(state->path, state->view, true);
    const std::vector<std::string> machine_path = classes_path(state->path, state->view, false);
    // Both sides are looked up, and the handle works if either exists. Reads merge them, and
    // writes prefer the user side.
    state->user_id = walk(db, kHiveUser, user_path);
    state->machine_id = walk(db, kHiveMachine, machine_path);
    if (state->user_id || state->machine_id) return kErrorSuccess;
    if (!create) return kErrorFileNotFound;
    // A new class key goes where its parent is: the user's classes when the parent exists
    // there, the machine's otherwise.
    std::vector<std::string> parent_user(user_path.begin(), user_path.end() - 1);
    // With no new parts, there is no parent to consult, and the key is made on the user side.
    if (parts.empty() || walk(db, kHiveUser, parent_user) != 0) {
      state->user_id = create_walk(db, kHiveUser, user_path, created);
    } else {
      if (!may_write_machine()) return kErrorAccessDenied;
      state->machine_id = create_walk(db, kHiveMachine, machine_path, created);
    }
    return kErrorSuccess;
  });
  // The result is assigned only on success, so on failure the caller's handle is left as it was.
  if (rc == kErrorSuccess) result.state_ = state;
  return rc;
}

// Predefined roots pass every check. Opened keys need all the bits of right in their stored
// access.
bool has_access(const reg_key& key, uint32_t right) {
  return (key.state_->access & right) == right || key.state_->predefined;
}

// Merged listing of the subkeys (and values) of a handle.
long list_key(const reg_key& key, std::vector<std::string>* subkeys,
              std::vector<reg_value_entry>* values) {
  if (!key.is_open()) return kErrorInvalidHandle;
  return run(false, [&](sqlite3* db) -> long {
    int64_t id, user, machine;
    key_ids(db, *key.state_, id, user, machine);
    std::vector<int64_t> sources;
    if (key.state_->root == reg_root::classes_root) {
      if (user) sources.push_back(user);
      if (machine) sources.push_back(machine);
      if (sources.empty()) return kErrorKeyDeleted;
    } else {
      if (!key_alive(db, id)) return kErrorKeyDeleted;
      sources.push_back(id);
    }
    // Keyed by folded name, so a subkey present on both sides appears once. It keeps the user's
    // spelling, since the user source comes first and emplace keeps the first entry.
    std::map<std::string, std::string> names;  // fold -> name, in fold order
    // User values come first in creation order, followed by machine values whose folded names the
    // user side lacks.
    std::map<std::string, bool> value_seen;
    for (int64_t source : sources) {
      if (subkeys)
        for (const auto& child : children(db, source))
          names.emplace(fold_case(child.second), child.second);
      if (values)
        for (reg_value_entry& v : values_of(db, source))
          if (value_seen.emplace(fold_case(v.name), true).second) values->push_back(std::move(v));
    }
    if (subkeys)
      for (const auto& entry : names) subkeys->push_back(entry.second);
    return kErrorSuccess;
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------------

reg_key reg_key::predefined(reg_root root) {
  auto state = std::make_shared<reg_key_state>();
  state->root = root;
  state->predefined = true;
  // The view follows the machine's default, and keys opened below it inherit it unless their
  // access names a view.
  state->view = default_view();
  reg_key key;
  key.state_ = state;
  return key;
}

// Builds the root name followed by each logical component after a backslash. The stored
// WOW6432Node location is never shown.
std::string reg_key::name() const {
  if (!state_) return {};
  std::string out = reg_root_name(state_->root);
  for (const std::string& part : state_->path) out += "\\" + part;
  return out;
}

// Unlike current_store_path, this always uses the current machine root and touches neither the
// connection nor any lock.
std::string registry_store_path() {
  return machine_root() + "/registry.db";
}

std::string registry_store_problem() {
  std::lock_guard<std::mutex> lock(g_problem_lock);
  return g_problem;
}

long reg_open_key_utf8(const reg_key& parent, const std::string& subkey, uint32_t access,
                       reg_key& result) {
  return open_or_create(parent, subkey, access, result, false, nullptr);
}

long reg_create_key_utf8(const reg_key& parent, const std::string& subkey, uint32_t access,
                         reg_key& result, bool* created) {
  return open_or_create(parent, subkey, access, result, true, created);
}

long reg_get_value_raw(const reg_key& key, const std::string& name, uint32_t& type,
                       std::string& data) {
  if (!key.is_open()) return kErrorInvalidHandle;
  if (!has_access(key, kKeyQueryValue)) return kErrorAccessDenied;
  return run(false, [&](sqlite3* db) -> long {
    int64_t id, user, machine;
    key_ids(db, *key.state_, id, user, machine);
    if (key.state_->root != reg_root::classes_root) {
      if (!key_alive(db, id)) return kErrorKeyDeleted;
      return get_value(db, id, name, type, data) ? kErrorSuccess : kErrorFileNotFound;
    }
    if (!user && !machine) return kErrorKeyDeleted;
    // HKCR reads try the user key first and fall back to the machine key for a value the user key
    // lacks, so values merge name by name.
    if (user && get_value(db, user, name, type, data)) return kErrorSuccess;
    if (machine && get_value(db, machine, name, type, data)) return kErrorSuccess;
    return kErrorFileNotFound;
  });
}

long reg_set_value_raw(const reg_key& key, const std::string& name, uint32_t type,
                       const std::string& data) {
  if (!key.is_open()) return kErrorInvalidHandle;
  if (!has_access(key, kKeySetValue)) return kErrorAccessDenied;
  // The limit is checked against the name's length in UTF-8 bytes.
  if (name.size() > kMaxValueNameLength) return kErrorInvalidParameter;
  return run(true, [&](sqlite3* db) -> long {
    int64_t target;
    bool machine_side;
    if (long rc = target_key(db, *key.state_, target, machine_side); rc != kErrorSuccess) return rc;
    if (machine_side && !may_write_machine()) return kErrorAccessDenied;
    put_value(db, target, name, type, data);
    return kErrorSuccess;
  });
}

long reg_delete_value_utf8(const reg_key& key, const std::string& name) {
  if (!key.is_open()) return kErrorInvalidHandle;
  if (!has_access(key, kKeySetValue)) return kErrorAccessDenied;
  return run(true, [&](sqlite3* db) -> long {
    int64_t target;
    bool machine_side;
    if (long rc = target_key(db, *key.state_, target, machine_side); rc != kErrorSuccess) return rc;
    if (machine_side && !may_write_machine()) return kErrorAccessDenied;
    statement s(db, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    s.bind(1, target).bind(2, fold_case(name));
    s.step();
    // sqlite3_changes counts the rows removed by the DELETE just run. Zero means no value of that
    // name existed.
    return sqlite3_changes(db) > 0 ? kErrorSuccess : kErrorFileNotFound;
  });
}

long reg_delete_key_utf8(const reg_key& parent, const std::string& subkey, uint32_t access) {
  if (!parent.is_open()) return kErrorInvalidHandle;
  std::vector<std::string> parts;
  if (long rc = split_subkey(subkey, parts); rc != kErrorSuccess) return rc;
  const reg_key_state& p = *parent.state_;
  if (long rc = check_depth(p.path.size(), parts.size()); rc != kErrorSuccess) return rc;
  std::vector<std::string> logical = p.path;
  logical.insert(logical.end(), parts.begin(), parts.end());
  if (logical.empty()) return kErrorAccessDenied;  // a root key cannot be deleted
  // The access bits here choose only the view, so the same path can remove a key from either view.
  const int view = view_of(access, p.view);
  return run(true, [&](sqlite3* db) -> long {
    int64_t target = 0;
    bool machine_side = p.root == reg_root::local_machine;
    if (p.root != reg_root::classes_root) {
      // Found by walking the full path from the hive, not through the parent's cached id.
      target = walk(db, hive_of(p.root), physical_path(p.root, logical, view));
    } else {
      target = walk(db, kHiveUser, classes_path(logical, view, true));
      machine_side = target == 0;
      if (!target) target = walk(db, kHiveMachine, classes_path(logical, view, false));
    }
    if (!target) return kErrorFileNotFound;
    if (machine_side && !may_write_machine()) return kErrorAccessDenied;
    statement kids(db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    kids.bind(1, target);
    // A key with subkeys is refused; reg_delete_tree removes whole trees.
    if (kids.step()) return kErrorAccessDenied;
    delete_subtree(db, target, false);
    return kErrorSuccess;
  });
}

long reg_delete_tree(const reg_key& parent, const std::string& subkey_utf8) {
  reg_key target;
  // Opening with every right makes this fail with access denied for HKLM keys when the caller is
  // not an administrator.
  if (long rc = reg_open_key_utf8(parent, subkey_utf8, kKeyAllAccess, target); rc != kErrorSuccess)
    return rc;
  return run(true, [&](sqlite3* db) -> long {
    int64_t id, user, machine;
    key_ids(db, *target.state_, id, user, machine);
    std::vector<std::pair<int64_t, bool>> keys;  // key, on the machine side
    if (target.state_->root == reg_root::classes_root) {
      if (user) keys.push_back({user, false});
      if (machine) keys.push_back({machine, true});
    } else {
      if (!key_alive(db, id)) return kErrorKeyDeleted;
      keys.push_back({id, target.state_->root == reg_root::local_machine});
    }
    // An empty subkey, or a target that is a root, keeps the key itself and deletes only what lies
    // below it. Otherwise the key goes too.
    const bool keep = subkey_utf8.empty() || target.state_->path.empty();
    for (const auto& [key, machine_side] : keys) {
      if (machine_side && !may_write_machine()) return kErrorAccessDenied;
      // The hive rows are never deleted, even if the keep rule would allow it.
      delete_subtree(db, key, keep || key == kHiveMachine || key == kHiveUser);
    }
    return kErrorSuccess;
  });
}

long reg_subkey_names(const reg_key& key, std::vector<std::string>& names) {
  names.clear();
  return list_key(key, &names, nullptr);
}

long reg_values(const reg_key& key, std::vector<reg_value_entry>& values) {
  values.clear();
  return list_key(key, nullptr, &values);
}

long reg_query_info_key(const reg_key& key, reg_key_info& info) {
  info = reg_key_info{};
  if (!key.is_open()) return kErrorInvalidHandle;
  if (!has_access(key, kKeyQueryValue)) return kErrorAccessDenied;
  std::vector<std::string> names;
  std::vector<reg_value_entry> values;
  const long rc = list_key(key, &names, &values);
  if (rc != kErrorSuccess) return rc;
  info.subkeys = static_cast<uint32_t>(names.size());
  for (const std::string& n : names)
    info.max_subkey_length =
        std::max(info.max_subkey_length, static_cast<uint32_t>(utf8_to_ansi(n).size()));
  info.values = static_cast<uint32_t>(values.size());
  for (const reg_value_entry& v : values) {
    info.max_value_name_length =
        std::max(info.max_value_name_length, static_cast<uint32_t>(utf8_to_ansi(v.name).size()));
    info.max_value_data = std::max(info.max_value_data, static_cast<uint32_t>(v.data.size()));
  }
  return kErrorSuccess;
}

long reg_enum_key(const reg_key& key, uint32_t index, char* name, uint32_t* name_length) {
  // An unopened handle skips the access check and reaches list_key, which reports
  // kErrorInvalidHandle.
  if (key.is_open() && !has_access(key, kKeyEnumerateSubKeys)) return kErrorAccessDenied;
  std::vector<std::string> names;
  // The listing is rebuilt on every call, so an index refers to the fold order at that moment.
  const long rc = list_key(key, &names, nullptr);
  if (rc != kErrorSuccess) return rc;
  if (index >= names.size()) return kErrorNoMoreItems;
  return copy_enum_name(utf8_to_ansi(names[index]), name, name_length);
}

long reg_enum_value(const reg_key& key, uint32_t index, char* name, uint32_t* name_length,
                    uint32_t* type, void* data, uint32_t* data_size) {
  // The order is the merged value order from list_key, with user values first.
  if (key.is_open() && !has_access(key, kKeyQueryValue)) return kErrorAccessDenied;
  std::vector<reg_value_entry> values;
  const long rc = list_key(key, nullptr, &values);
  if (rc != kErrorSuccess) return rc;
  if (index >= values.size()) return kErrorNoMoreItems;
  const reg_value_entry& v = values[index];
  return copy_enum_value(utf8_to_ansi(v.name), v.type, v.data, name, name_length, type, data,
                         data_size);
}

// Holds g_lock from construction to destruction, so other threads' registry calls wait until it
// ends. If the start fails, status_ stays kErrorRegistryIoFailed and active_ stays false, but the
// lock is still held until destruction.
reg_transaction::reg_transaction() : status_(kErrorRegistryIoFailed) {
  g_lock.lock();
  try {
    sqlite3* db = connection();
    // Nested transactions become savepoints of the outermost one, which alone commits to the file.
    if (g_store.depth == 0)
      exec(db, "BEGIN IMMEDIATE");
    else
      exec(db, "SAVEPOINT outer_tx");
    ++g_store.depth;
    active_ = true;
    status_ = kErrorSuccess;
  } catch (const store_error&) {
  }
}

// A transaction that was never committed is rolled back here. The unlock matches the lock taken in
// the constructor, whether or not the transaction started.
reg_transaction::~reg_transaction() {
  if (active_) {
    --g_store.depth;
    if (g_store.depth == 0) {
      sqlite3_exec(g_store.db, "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
      // Undoes this level's changes, then removes its savepoint so the outer level continues.
      sqlite3_exec(g_store.db, "ROLLBACK TO outer_tx", nullptr, nullptr, nullptr);
      sqlite3_exec(g_store.db, "RELEASE outer_tx", nullptr, nullptr, nullptr);
    }
  }
  g_lock.unlock();
}

long reg_transaction::commit() {
  if (!active_) return kErrorRegistryIoFailed;
  active_ = false;
  // The depth drops before the SQL runs, so the handle counts as finished even if committing
  // fails.
  --g_store.depth;
  const char* sql = g_store.depth == 0 ? "COMMIT" : "RELEASE outer_tx";
  if (sqlite3_exec(g_store.db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return kErrorSuccess;
  // A failed COMMIT is rolled back so the connection is not left inside an open transaction.
  if (g_store.depth == 0) sqlite3_exec(g_store.db, "ROLLBACK", nullptr, nullptr, nullptr);
  return kErrorRegistryIoFailed;
}

}  // namespace platform
