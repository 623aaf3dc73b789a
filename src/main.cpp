#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "utils.h"

std::vector<std::string> arguments;

namespace {

constexpr const char* helpText =
    "\n scenik (v0.1): get and set the desktop wallpaper of the current workspace.\n\n "
    "Usage:\tscenik [options]\n\n Options:\n -h, --help\t\t\tprint help\n -g      \t\t\tget the "
    "current wallpaper\n -s [path]\t\t\tset a wallpaper\n";

// A descriptor 0-2 left closed by the caller would be handed to the first socket or file a desktop
// library opens, and our output would go there. Descriptor 1 is filled read-only, so writing to it
// still fails as it would have.
void reserveStandardDescriptors() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor, so it lands on fd.
            open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        }
    }
}

[[noreturn]] void exitWith(std::int32_t status) {
    std::exit(finishOutput(status));
}

}  // namespace

int main(int argc, char* argv[]) {
    reserveStandardDescriptors();
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(decodeArgument(argv[i]));
    }
    // Some systems let a process start without even its own name.
    if (!arguments.empty()) {
        arguments.erase(arguments.begin());
    }
    // "--help", "-h", no argument and anything unknown all get the help text.
    if (!arguments.empty()) {
        const std::string& option = arguments[0];
        if (option == "-s") {
            if (arguments.size() == 2) {
                exitWith(setWallpaper(arguments[1]));
            }
            print("No wallpaper path introduced...");
            exitWith(1);
        }
        if (option == "-g") {
            exitWith(getWallpaper());
        }
    }
    print(helpText);
    return finishOutput(0);
}
