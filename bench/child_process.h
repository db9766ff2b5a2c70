#ifndef QBX_BENCH_CHILD_PROCESS_H
#define QBX_BENCH_CHILD_PROCESS_H

// Runs a child program (python's half of a comparison) and collects what it
// printed.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace qbx::bench {

// Runs `args` and returns its standard output; *status its exit status (-1
// when it could not start or did not exit).
inline std::string RunChild(const std::vector<std::string>& args, int* status) {
    *status = -1;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int raw = 0;
    if (spawned == 0 && waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) *status = WEXITSTATUS(raw);
    return text;
}

}  // namespace qbx::bench

#endif
