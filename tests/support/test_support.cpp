// Test helpers.
#include "tests/support/test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sys/error_trap.h"
#include "sys/host_io.h"
#include "platform/interrupts.h"

namespace tallyman::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tallyman-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  previous_cwd_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
  ClearInjectedFaults();
  ClearInterrupt();
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::current_path(previous_cwd_, ignored);
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
  ClearInjectedFaults();
  ClearInterrupt();
}

std::string TempFolder::MakeFolder(const std::string& name) const {
  std::filesystem::create_directories(path_ + "/" + name);
  return path_ + "/" + name;
}

Harness::Harness(int rows, bool colour) : console(rows, colour) { ctx.console = &console; }

std::optional<RunEnded> Harness::Run(const std::function<void()>& step) {
  try {
    step();
  } catch (const RunEnded& end) {
    return end;
  }
  return std::nullopt;
}

std::optional<RunEnded> Harness::Guarded(const std::function<void()>& step) {
  bool returned = false;
  RunEnded end = RunGuarded(ctx, [&] {
    step();
    returned = true;
  });
  if (returned) return std::nullopt;
  return end;
}

std::string Harness::Trimmed(int row) const {
  std::string text = console.screen.Text(row, 2, 78);
  auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

KeyStroke Key(NamedKey key) { return KeyForNamed(key); }
KeyStroke Char(char c) { return KeyForCharacter(static_cast<uint8_t>(c)); }

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name.c_str())) old_ = old;
  if (value) setenv(name.c_str(), value->c_str(), 1);
  else unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tallyman::testing
