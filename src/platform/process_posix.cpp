/*
 * Starts a child with posix_spawnp, waits for it and folds its end into one integer. Arguments go
 * over as an array, so no quoting is needed. A failure to start or to wait becomes an Error, while
 * a child that ran and failed is an ordinary result.
 */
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
  // The array borrows the strings' own storage, so program and args must stay unchanged until the
  // spawn returns. The casts only satisfy the parameter type.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  FileActions actions;
  if (stdio == ChildStdio::Discard) {
    // These opens run in the child, so this program's own streams stay as they are.
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  // The spawn call returns its error number directly, so errno is not consulted.
  if (rc != 0) {
    return std::unexpected(os_error(rc));
  }

  int wstatus = 0;
  // A signal handled by this program can interrupt the wait; giving up then would leave the child
  // unreaped.
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) {
      return std::unexpected(os_error(errno));
    }
  }
  if (WIFEXITED(wstatus)) {
    return WEXITSTATUS(wstatus);
  }
  if (WIFSIGNALED(wstatus)) {
    // A child ended by SIGKILL (9) gives 137.
    return 128 + WTERMSIG(wstatus);
  }
  return 1;
}

} // namespace brv::platform
