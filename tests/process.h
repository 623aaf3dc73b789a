// Runs a program as a child process, the way a shell or a script would, and keeps what it printed.
#pragma once

#include <string>
#include <vector>

namespace process {

enum class Output {
    capture,  // a pipe read by the test
    full,     // /dev/full: every write fails
    closed,   // no descriptor 1 at all
};

struct Command {
    std::string program;
    std::vector<std::string> arguments;    // the whole argument vector, program name included
    std::vector<std::string> environment;  // NAME=VALUE, exactly what the child gets
    std::string directory;                 // empty: the test's own
    Output output = Output::capture;
};

struct Result {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

Result run(const Command& command);

// `environment` with `changes` applied: NAME=VALUE sets, a bare NAME removes.
std::vector<std::string> withChanges(std::vector<std::string> environment,
                                     const std::vector<std::string>& changes);

// The test's own environment with `changes` applied.
std::vector<std::string> currentEnvironment(const std::vector<std::string>& changes = {});

}  // namespace process
