// Several processes on one registry store, and a writer killed in the middle of a transaction.

#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "machine_fixture.h"
#include "platform/registry.h"

namespace setlet_test {
namespace {

using namespace platform;

// Predefined HKEY_CURRENT_USER handle, used by every child process and by the parent.
reg_key hkcu() {
  return reg_key::predefined(reg_root::current_user);
}

// Waits for a child at most `seconds`; kills it when it takes longer. Returns its exit code.
int wait_child(pid_t pid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(5000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads a four-byte DWORD. A failed query returns 0xDEAD, so a lost read shows up as a wrong count
// rather than as zero.
uint32_t read_dword(const reg_key& key, const std::string& name) {
  uint32_t value = 0, size = 4, type = 0;
  return reg_query_value(key, name, &type, &value, &size) == kErrorSuccess ? value : 0xDEAD;
}

class RegistryProcessTest : public MachineTest {
 protected:
  // Creates the key and sets the counter to 0 before any fork, so every child opens an existing
  // store and starts counting from the same value.
  void SetUp() override {
    MachineTest::SetUp();
    // The store exists before the children start, as on a machine in use.
    reg_key key;
    ASSERT_EQ(reg_create_key(hkcu(), "Software\\Shared", kKeyAllAccess, key), kErrorSuccess);
    const uint32_t zero = 0;
    ASSERT_EQ(reg_set_value(key, "counter", kRegDword, &zero, 4), kErrorSuccess);
  }
};

TEST_F(RegistryProcessTest, SeveralWriterProcessesLoseNothing) {
  // 4 processes times 40 rounds gives 160 increments; the key then holds 160 per-round values plus
  // the counter, 161 in all.
  constexpr int kProcesses = 4;
  constexpr int kRounds = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child ends with _exit so that it skips the test-framework teardown and atexit handlers
    // it inherited from the parent. Exit code 3 means the open failed and 4 means some write or
    // commit failed.
    if (pid == 0) {
      int failures = 0;
      reg_key key;
      if (reg_open_key(hkcu(), "Software\\Shared", kKeyAllAccess, key) != kErrorSuccess) _exit(3);
      for (int i = 0; i < kRounds; ++i) {
        // Read, add one, write back: only correct when transactions exclude each other.
        reg_transaction tx;
        const uint32_t value = read_dword(key, "counter") + 1;
        failures += reg_set_value(key, "counter", kRegDword, &value, 4) != kErrorSuccess;
        // Each round also writes a value with a unique name such as p2_17, so lost writes appear
        // in the value count as well as in the counter.
        const std::string own = "p" + std::to_string(p) + "_" + std::to_string(i);
        failures += reg_set_value(key, own, kRegDword, &value, 4) != kErrorSuccess;
        failures += tx.commit() != kErrorSuccess;
      }
      _exit(failures == 0 ? 0 : 4);
    }
    children.push_back(pid);
  }
  // Any child that times out is killed and reports -1, which fails the expectation.
  for (pid_t pid : children) EXPECT_EQ(wait_child(pid, 60), 0);

  reg_key key;
  ASSERT_EQ(reg_open_key(hkcu(), "Software\\Shared", kKeyRead, key), kErrorSuccess);
  EXPECT_EQ(read_dword(key, "counter"), static_cast<uint32_t>(kProcesses * kRounds));
  reg_key_info info;
  ASSERT_EQ(reg_query_info_key(key, info), kErrorSuccess);
  EXPECT_EQ(info.values, static_cast<uint32_t>(kProcesses * kRounds + 1));
}

TEST_F(RegistryProcessTest, WriterKilledMidTransactionLeavesTheStoreIntact) {
  // The pipe lets the parent wait until the child is inside its open transaction before killing
  // it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    reg_key key;
    if (reg_open_key(hkcu(), "Software\\Shared", kKeyAllAccess, key) != kErrorSuccess) _exit(3);
    const uint32_t one = 1;
    // Written before the transaction opens, so this value must survive the kill.
    if (reg_set_value(key, "committed", kRegDword, &one, 4) != kErrorSuccess) _exit(4);
    reg_transaction tx;
    for (int i = 0; i < 300; ++i) {
      const std::string name = "pending" + std::to_string(i);
      // 13 bytes are the 12 characters of "half-written" plus the terminator.
      reg_set_value(key, name, kRegSz, "half-written", 13);
    }
    reg_key sub;
    reg_create_key(hkcu(), "Software\\Shared\\NewKey", kKeyAllAccess, sub);
    const char byte = 'x';
    if (write(ready[1], &byte, 1) != 1) _exit(5);
    pause();  // killed here, the transaction still open
    _exit(6);
  }
  close(ready[1]);
  pollfd pfd{ready[0], POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 30000), 1) << "the writer did not reach its transaction";
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(pid, SIGKILL);
  // A child killed by a signal has no normal exit status, so wait_child returns -1.
  EXPECT_EQ(wait_child(pid, 30), -1);

  reg_key key;
  ASSERT_EQ(reg_open_key(hkcu(), "Software\\Shared", kKeyAllAccess, key), kErrorSuccess);
  EXPECT_EQ(read_dword(key, "committed"), 1u);
  uint32_t type, size = 0;
  // Neither the first nor the last uncommitted value and not the new subkey may appear, so the
  // whole open transaction was discarded.
  EXPECT_EQ(reg_query_value(key, "pending0", &type, nullptr, &size), kErrorFileNotFound);
  EXPECT_EQ(reg_query_value(key, "pending299", &type, nullptr, &size), kErrorFileNotFound);
  reg_key sub;
  EXPECT_EQ(reg_open_key(key, "NewKey", kKeyRead, sub), kErrorFileNotFound);
  // The store is consistent and can be written again at once.
  const uint32_t two = 2;
  EXPECT_EQ(reg_set_value(key, "after", kRegDword, &two, 4), kErrorSuccess);
  sqlite3* db = nullptr;
  // Opened read-only with SQLite directly to confirm that the interrupted write left the database
  // file itself consistent.
  ASSERT_EQ(sqlite3_open_v2(registry_store_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

}  // namespace
}  // namespace setlet_test
