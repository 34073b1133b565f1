#include <platform/interrupt_posix.hpp>
#include <platform/os_error.hpp>
#include <platform/process.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace brv::platform {

namespace {

// Owns posix_spawn_file_actions_t so that every exit path releases it.
class FileActions
{
public:
  FileActions() { posix_spawn_file_actions_init(&m_actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&m_actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &m_actions; }

private:
  posix_spawn_file_actions_t m_actions{};
};

// Owns posix_spawnattr_t; the child starts with the signal mask this
// program started with, not the one that keeps interrupts for their thread.
class SpawnAttributes
{
public:
  SpawnAttributes()
  {
    posix_spawnattr_init(&m_attributes);
    if (const sigset_t* mask = posix::startup_signal_mask()) {
      posix_spawnattr_setsigmask(&m_attributes, mask);
      posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK);
    }
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&m_attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &m_attributes; }

private:
  posix_spawnattr_t m_attributes{};
};

} // namespace

Result<int> run_process(const std::string& program,
                        const std::vector<std::string>& args,
                        ChildStdio stdio)
{
  // What this program has written so far comes before anything the child
  // writes to the same streams.
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  FileActions actions;
  if (stdio == ChildStdio::Discard) {
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }

  const SpawnAttributes attributes;
  pid_t pid = -1;
  const int rc =
    posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (rc != 0) {
    return std::unexpected(os_error(rc));
  }

  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) {
      return std::unexpected(os_error(errno));
    }
  }
  if (WIFEXITED(wstatus)) {
    return WEXITSTATUS(wstatus);
  }
  if (WIFSIGNALED(wstatus)) {
    return 128 + WTERMSIG(wstatus);
  }
  return 1;
}

} // namespace brv::platform
