/*
 * Runs a program with fork and execve, gathers its output through two pipes and turns its wait
 * status into one number. The argument and environment arrays are built before the fork, which
 * leaves the child with little more than system calls to make. The parent reads both pipes to
 * their end before it waits, since a child that fills a pipe nobody reads would never exit.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace process {
namespace {

// Owns both ends of a pipe; -1 marks an end that is closed, so closing twice does nothing and the
// destructor closes just what is left.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec drops the pipe's own descriptors in the started program. The copies made
        // by dup2 don't inherit the flag, so its output stays connected.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        read = fds[0];
        write = fds[1];
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0) {
            close(read);
        }
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) {
            close(write);
        }
        write = -1;
    }
};

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// closing null is the end mark execve needs, even for an empty list.
std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Only async-signal-safe calls from here on: the child of a possibly threaded test.
[[noreturn]] void startChild(const Command& command, char* const* argv, char* const* envp, int out,
                             int err) {
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice. 126 stands for a failed setup, 127 for a failed
        // execve.
        _exit(126);
    }
    switch (command.output) {
        case Output::capture:
            if (dup2(out, STDOUT_FILENO) < 0) {
                _exit(126);
            }
            break;
        case Output::full: {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, STDOUT_FILENO) < 0) {
                _exit(126);
            }
            break;
        }
        case Output::closed:
            close(STDOUT_FILENO);
            break;
    }
    // Happens before execve, so a relative program path is looked up from the new directory.
    if (!command.directory.empty() && chdir(command.directory.c_str()) != 0) {
        _exit(126);
    }
    execve(command.program.c_str(), argv, envp);
    _exit(127);
}

void drain(Pipe& out, Pipe& err, Result& result) {
    std::array<pollfd, 2> fds{pollfd{out.read, POLLIN, 0}, pollfd{err.read, POLLIN, 0}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("poll failed");
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Any event counts, not just POLLIN, because a closed pipe may report only a hang-up.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors, so a finished stream no longer wakes the loop
                // while the other goes on.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

Result run(const Command& command) {
    const std::vector<char*> argv = pointersTo(command.arguments);
    const std::vector<char*> envp = pointersTo(command.environment);
    Pipe out;
    Pipe err;
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        startChild(command, argv.data(), envp.data(), out.write, err.write);
    }
    // While the parent holds a write end, read never reports the end of the stream and drain would
    // not return.
    out.closeWrite();
    err.closeWrite();
    Result result;
    drain(out, err, result);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    // An exit with 3 gives 3; a death by signal 9 gives 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

std::vector<std::string> withChanges(std::vector<std::string> environment,
                                     const std::vector<std::string>& changes) {
    for (const std::string& change : changes) {
        // Without an equals sign, find gives npos and the whole change is the name.
        const std::string name = change.substr(0, change.find('='));
        // Drops every entry of that name, duplicates included, so of "A=1" and "A=2" in the
        // changes the later one remains. The names must match in full: "PATH=x" leaves "PATHS=y"
        // alone.
        std::erase_if(environment, [&](const std::string& entry) {
            return std::string_view(entry).substr(0, entry.find('=')) == name;
        });
        if (change.find('=') != std::string::npos) {
            environment.push_back(change);
        }
    }
    return environment;
}

std::vector<std::string> currentEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    return withChanges(std::move(environment), changes);
}

}  // namespace process
