// Child processes on POSIX systems: posix_spawnp and a pipe.
#include "capture/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

extern char** environ;

bool Process_IsSupported() { return true; }

bool Process_Spawn(const std::vector<std::string>& args, pid_t* pid, int* input, bool quiet) {
    std::vector<char*> argv;
    // The pointers borrow the strings of args, which outlive the spawn call.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (input) {
        if (pipe(pipeFds) != 0) return false;
        // Closed in the child at exec: with a write end of its own, the child would never see its
        // input end after the caller's close.
        fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::signal(SIGPIPE, SIG_IGN);  // a dead encoder is a write error, not the end of vorn
    }
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Returns an error number, 0 on success, rather than setting errno.
    const int rc = posix_spawnp(pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (input) {
        // Left open here, this read end would let a write to an ended child fill the pipe and
        // block instead of failing.
        close(pipeFds[0]);
        if (rc != 0) {
            close(pipeFds[1]);
            return false;
        }
        *input = pipeFds[1];
    }
    return rc == 0;
}

bool Process_Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    // A child killed by a signal has no exit status, so it counts as failed, like any nonzero
    // status.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
