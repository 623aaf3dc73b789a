// The desktop layer against real servers. Each test starts a headless session of its own (display
// server, private session bus, dconf, temporary XDG folders), runs the scenik binary in it, and
// reads the store back with the desktop's own gsettings tool, in the same session and environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "process.h"

namespace fs = std::filesystem;

namespace {

using Environment = std::vector<std::string>;
using process::Result;

// FIXTURES, like HEADLESS_SESSION and SCENIK_BINARY further down, is a macro that has to be
// defined when this is compiled.
const fs::path fixtures = FIXTURES;
// These four are the schema names handed to gsettings. The scoped enumerators of Desktop below
// reuse three of the names without clashing.
constexpr const char* gnome = "org.gnome.desktop.background";
constexpr const char* interface = "org.gnome.desktop.interface";
constexpr const char* cinnamon = "org.cinnamon.desktop.background";
constexpr const char* mate = "org.mate.background";

// Only the exact text "true" counts, so CI=1 is treated as a local run. The null check comes first
// because a string_view must not be built from a null pointer.
bool inCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

// Returns the first executable match along a colon-separated list, or an empty string when there
// is none. With "/usr/bin:/bin" the first round tries "/usr/bin/name" and drops nine characters,
// and the second tries "/bin/name" and empties the view.
std::string findProgram(const std::string& name, std::string_view path) {
    while (!path.empty()) {
        const std::size_t colon = path.find(':');
        const fs::path candidate = fs::path(path.substr(0, colon)) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        // The last entry has no colon after it. Without the separate case, npos + 1 would wrap to
        // 0, nothing would be removed and the loop would not end.
        path.remove_prefix(colon == std::string_view::npos ? path.size() : colon + 1);
    }
    return {};
}

// The equals sign is part of the match, so asking for PATH does not hit an entry such as PATHS=x.
// A variable that is unset and one that is empty both come back as an empty string.
std::string valueOf(const Environment& environment, const std::string& name) {
    for (const std::string& entry : environment) {
        if (entry.starts_with(name + "=")) {
            return entry.substr(name.size() + 1);
        }
    }
    return {};
}

// A string the way gsettings prints it.
std::string printed(const std::string& text) {
    // Nothing is escaped here, so the result matches gsettings only for text without quotes or
    // backslashes.
    return "'" + text + "'\n";
}

// What scenik -g shows for a file URI that gsettings printed.
std::string shown(const std::string& printedUri) {
    const std::string prefix = "'file://";
    if (!printedUri.starts_with(prefix) || !printedUri.ends_with("'\n")) {
        // This text cannot equal real -g output, so the caller's comparison fails and its message
        // shows what gsettings printed.
        return "(not a printed file URI: " + printedUri + ")";
    }
    return printedUri.substr(prefix.size(), printedUri.size() - prefix.size() - 2) + "\n";
}

// These are EXPECT checks, so a wrong status does not hide a wrong output. Standard error must be
// empty even for a failing run, because the refusals are expected on standard output.
void expectRun(const Result& result, int status, const std::string& out) {
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
}

enum class Display { wayland, x11, none };

// gtest finds PrintTo through the type of its argument, so it has to stay in the same namespace as
// Display.
void PrintTo(Display display, std::ostream* out) {
    *out << (display == Display::wayland ? "Wayland" : display == Display::x11 ? "X11" : "none");
}

// Tests fill this by position, as in {Display::wayland, false}, so the order of the fields
// matters.
struct SessionOptions {
    Display display = Display::wayland;
    bool bus = true;
};

// Names the programs a session with these options needs, so that SetUp can look for them before
// starting one. The defaults give weston and dbus-daemon; X11 with a bus gives Xvfb, xauth and
// dbus-daemon.
std::vector<std::string> serversOf(const SessionOptions& options) {
    std::vector<std::string> servers;
    if (options.display == Display::wayland) {
        servers.push_back("weston");
    } else if (options.display == Display::x11) {
        servers.insert(servers.end(), {"Xvfb", "xauth"});
    }
    if (options.bus) {
        servers.push_back("dbus-daemon");
    }
    return servers;
}

// Says the same options in the words of the session script, and has to stay in step with
// serversOf. There is one display flag in each case; wayland without a bus gives "--wayland" and
// "--no-bus".
std::vector<std::string> flagsOf(const SessionOptions& options) {
    std::vector<std::string> flags{options.display == Display::wayland ? "--wayland"
                                   : options.display == Display::x11   ? "--x11"
                                                                       : "--no-display"};
    if (!options.bus) {
        flags.push_back("--no-bus");
    }
    return flags;
}

// A headless session that lives as long as this object. Its one command writes the session's
// environment to a file and then waits for our end of a FIFO to close, which happens here or, if
// the test dies, with the test's process.
class Session {
  public:
    // Returns once the environment file has been read or failure_ is set. Failures are recorded,
    // not thrown, so that the object is complete and its destructor runs: a throw after the thread
    // has started would destroy a joinable std::thread, which terminates the program.
    Session(const fs::path& directory, const SessionOptions& options) {
        const fs::path alive = directory / "alive";
        const fs::path environmentFile = directory / "environment";
        if (mkfifo(alive.c_str(), 0600) != 0 ||
            (alive_ = open(alive.c_str(), O_RDWR | O_CLOEXEC)) < 0) {
            failure_ = "cannot make " + alive.string();
            return;
        }
        std::vector<std::string> arguments{"bash", HEADLESS_SESSION};
        const std::vector<std::string> flags = flagsOf(options);
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        // In sh -c, the word "sh" becomes $0, the environment file $1 and the FIFO $2. The
        // environment is written under another name and then renamed, so the loop below cannot
        // find a half-written file. env -0 ends entries with a null byte because values may
        // contain newlines.
        arguments.insert(arguments.end(),
                         {"--", "/bin/sh", "-c",
                          R"(env -0 >"$1.part" && mv "$1.part" "$1" && exec cat "$2" >/dev/null)",
                          "sh", environmentFile, alive});
        // The session's own temporary folder goes inside the test's, whatever happens to it.
        process::Command command{"/bin/bash", arguments,
                                 process::currentEnvironment({"TMPDIR=" + directory.string()}), ""};
        // process::run comes back only when the session is over, so it gets a thread of its own
        // while the tests use the session.
        thread_ = std::thread([this, command = std::move(command)] {
            try {
                outcome_ = process::run(command);
            } catch (const std::exception& error) {
                // An exception leaving a thread's function would end the whole test program, so
                // its text is kept where the constructor can report it.
                outcome_.err = error.what();
            }
            // Set last: the constructor reads outcome_ only after seeing this flag, and the atomic
            // store makes the earlier writes visible to it.
            ended_ = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(environmentFile)) {
            // A session that has ended without its file will not produce one, so its own error is
            // reported at once and the minute is not waited out.
            if (ended_) {
                failure_ = "the session did not start (status " + std::to_string(outcome_.status) +
                           "): " + outcome_.err;
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                failure_ = "the session did not start within a minute";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Splitting at null bytes undoes env -0. Each entry ends with one, so no empty entry is
        // left over at the end.
        std::ifstream file(environmentFile, std::ios::binary);
        for (std::string entry; std::getline(file, entry, '\0');) {
            environment_.push_back(entry);
        }
    }

    // The order is essential. Closing the FIFO gives cat its end of file, which lets the session
    // finish and process::run return; joining first would wait forever. Both checks allow for a
    // constructor that gave up before the descriptor or the thread existed.
    ~Session() {
        if (alive_ >= 0) {
            close(alive_);
        }
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // The thread holds a pointer to this object, so it must stay where it was built. SessionTest
    // therefore constructs it in place inside an optional.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& failure() const { return failure_; }

    // A change written as "NAME=value" sets a variable. The tests write a bare "NAME", such as
    // "XDG_RUNTIME_DIR", where they want it unset.
    Environment environment(const Environment& changes = {}) const {
        return process::withChanges(environment_, changes);
    }

    // The first argument names the program, found on the session's PATH unless it holds a slash.
    Result run(std::vector<std::string> arguments, const Environment& changes = {},
               const fs::path& directory = {}) const {
        const Environment environment = this->environment(changes);
        // The list must not be empty. The name as given stays in arguments as the program's own
        // first argument, while program becomes the path that is started.
        std::string program = arguments.front();
        if (program.find('/') == std::string::npos) {
            program = findProgram(program, valueOf(environment, "PATH"));
        }
        return process::run({program, std::move(arguments), environment, directory});
    }

  private:
    // The end of the FIFO that keeps the session alive; -1 means it was not opened and there is
    // nothing to close.
    int alive_ = -1;
    std::atomic<bool> ended_{false};
    // Written by the thread and not guarded by a lock, so it may be read only once ended_ is true.
    Result outcome_;
    std::thread thread_;
    // Empty means the session is ready for use, which SetUp asserts.
    std::string failure_;
    // Filled by the constructor and only read afterwards, which lets several threads call run at
    // the same time, as the Concurrent test does.
    Environment environment_;
};

// Gives each test a new folder and a new session, so nothing stored by one test reaches the next.
// A suite that needs another kind of session overrides sessionOptions.
class SessionTest : public testing::Test {
  protected:
    // Called from SetUp and not from a constructor, where the override of a derived class would
    // not be reached yet.
    virtual SessionOptions sessionOptions() const { return {}; }

    void SetUp() override {
        const SessionOptions options = sessionOptions();
        for (const std::string& server : serversOf(options)) {
            if (findProgram(server, std::getenv("PATH")).empty()) {
                // A missing server only skips the test on a developer's machine. In CI a skip
                // could pass unnoticed, so there it is a failure.
                if (inCi()) {
                    FAIL() << server << " is not installed, and CI needs it";
                }
                GTEST_SKIP() << server << " is not installed";
            }
        }
        // mkdtemp replaces the six X characters in place, so the string has to be writable and
        // afterwards holds the name of the new folder.
        std::string pattern = (fs::temp_directory_path() / "scenik-desktop-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        // The expected URIs below put this folder in unescaped.
        ASSERT_EQ(directory_.string().find_first_not_of(
                      "/-._ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
                  std::string::npos)
            << "a temporary folder whose URI needs escapes: " << directory_;
        session_.emplace(directory_, options);
        ASSERT_EQ(session_->failure(), "");
    }

    void TearDown() override {
        // The session has to end first, because its temporary files lie inside the folder removed
        // next.
        session_.reset();
        // The error_code form does not throw on a file that cannot be removed. TearDown also runs
        // after a skip in SetUp, when directory_ is still empty and there is nothing to delete.
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }

    const fs::path& directory() const { return directory_; }
    const Session& session() const { return *session_; }

    // Runs in the test's folder, so a relative -s argument resolves against it. A wrapper goes in
    // front of the binary and is then the program that gets looked up on the PATH.
    Result scenik(const std::vector<std::string>& arguments, const Environment& changes = {},
                  const std::vector<std::string>& wrapper = {}) const {
        std::vector<std::string> command = wrapper;
        command.push_back(SCENIK_BINARY);
        command.insert(command.end(), arguments.begin(), arguments.end());
        return session_->run(command, changes, directory_);
    }

    // What gsettings finds, as it prints it.
    std::string stored(const char* schema, const char* key, const Environment& changes = {}) const {
        // The result keeps the quotes and the newline, ready to compare with printed(). The check
        // is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        const Result result = session_->run({"gsettings", "get", schema, key}, changes);
        EXPECT_EQ(result.status, 0) << schema << " " << key << ": " << result.err;
        return result.out;
    }

    // gsettings parses the value as GVariant text, hence the added quotes: an empty text is sent
    // as ''. A text that holds a single quote would not parse. A failed ASSERT leaves only this
    // helper, not the test that called it.
    void store(const char* schema, const char* key, const std::string& text,
               const Environment& changes = {}) const {
        const Result result =
            session_->run({"gsettings", "set", schema, key, "'" + text + "'"}, changes);
        ASSERT_EQ(result.status, 0) << schema << " " << key << ": " << result.err;
    }

    // A copy of the fixture picture at `relative`, its folders made.
    fs::path picture(const fs::path& relative) const {
        // copy_file throws if the target exists, so a test can use each relative path once.
        const fs::path path = directory_ / relative;
        fs::create_directories(path.parent_path());
        fs::copy_file(fixtures / "picture.png", path);
        return path;
    }

    // The fixture schemas of `name`, compiled for this test; a folder for GSETTINGS_SCHEMA_DIR.
    fs::path compiledSchemas(const std::string& name) const {
        // The compiled file goes into the test's folder and the fixtures stay untouched. --strict
        // turns a faulty fixture schema into a failure here, where it would otherwise be skipped.
        const fs::path target = directory_ / ("compiled-" + name);
        fs::create_directory(target);
        const Result result = session_->run({"glib-compile-schemas", "--strict",
                                             "--targetdir=" + target.string(), fixtures / name});
        EXPECT_EQ(result.status, 0) << result.err;
        return target;
    }

    // A dconf database compiled from a fixture folder of keyfiles and locks.
    void compileDconf(const std::string& name, const fs::path& database) const {
        fs::create_directories(database.parent_path());
        const Result result =
            session_->run({"dconf", "compile", database, fixtures / "dconf" / name});
        ASSERT_EQ(result.status, 0) << result.err;
    }

  private:
    fs::path directory_;
    std::optional<Session> session_;
};

// -s then -g, under each display server, with dconf behind GSettings.

struct PathCase {
    // Becomes part of the test name, as in "WaylandSymbolicLink", so it must consist of characters
    // gtest accepts there: no blanks or hyphens.
    const char* name;
    const char* picture;   // the file made under the test's folder
    const char* link;      // a symbolic link to it, or nullptr
    const char* argument;  // given to -s, relative to the test's folder, the current directory
    bool absolute;         // give the argument with the test's folder in front
    const char* uriTail;   // the URI after "file://" and the test's folder
};

void PrintTo(const PathCase& path, std::ostream* out) {
    *out << path.name;
}

// Escaping works on UTF-8 bytes: a blank becomes %20, Ü becomes the two bytes %C3%9C, and the
// plain n stays. The last row expects the URI to name the link itself and not the picture it
// points to.
const PathCase pathCases[] = {
    {"Relative", "pic.png", nullptr, "pic.png", false, "/pic.png"},
    {"BlanksAndLetters", "a b/Ünï é.png", nullptr, "a b/Ünï é.png", true,
     "/a%20b/%C3%9Cn%C3%AF%20%C3%A9.png"},
    {"SymbolicLink", "pic.png", "link to pic.png", "link to pic.png", false,
     "/link%20to%20pic.png"},
};

// Two displays times three path cases make six tests, each with its own session.
class SetThenGet : public SessionTest,
                   public testing::WithParamInterface<std::tuple<Display, PathCase>> {
  protected:
    SessionOptions sessionOptions() const override { return {std::get<Display>(GetParam())}; }
};

TEST_P(SetThenGet, BothGnomeKeysHoldTheEscapedAbsoluteUri) {
    const PathCase& path = std::get<PathCase>(GetParam());
    picture(path.picture);
    if (path.link != nullptr) {
        // The link's target is relative and so is resolved from the folder of the link. That works
        // because both lie directly in the test's folder.
        fs::create_symlink(path.picture, directory() / path.link);
    }
    const std::string argument =
        path.absolute ? (directory() / path.argument).string() : path.argument;
    const std::string uri = "file://" + directory().string() + path.uriTail;
    // Read before the change, so that the check below can show that -s leaves the way the picture
    // is laid out alone.
    const std::string options = stored(gnome, "picture-options");

    expectRun(scenik({"-s", argument}), 0, "");
    EXPECT_EQ(stored(gnome, "picture-uri"), printed(uri));
    EXPECT_EQ(stored(gnome, "picture-uri-dark"), printed(uri));
    EXPECT_EQ(stored(gnome, "picture-options"), options);
    expectRun(scenik({"-g"}), 0, directory().string() + path.uriTail + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Displays, SetThenGet,
    testing::Combine(testing::Values(Display::wayland, Display::x11), testing::ValuesIn(pathCases)),
    [](const testing::TestParamInfo<SetThenGet::ParamType>& info) {
        return std::string(std::get<Display>(info.param) == Display::wayland ? "Wayland" : "X11") +
               std::get<PathCase>(info.param).name;
    });

// -g: which key's picture the desktop shows, and the stored text as it is.

struct Showing {
    const char* name;
    const char* colorScheme;
    const char* light;
    const char* dark;
    const char* out;
    // Finding no picture gives 1, with the error text expected on standard output.
    int status;
};

const Showing showings[] = {
    {"LightByDefault", "default", "file:///srv/light.png", "file:///srv/dark.png",
     "/srv/light.png\n", 0},
    {"DarkStyle", "prefer-dark", "file:///srv/light.png", "file:///srv/dark.png", "/srv/dark.png\n",
     0},
    {"LightStyle", "prefer-light", "file:///srv/light.png", "file:///srv/dark.png",
     "/srv/light.png\n", 0},
    {"DarkStyleEmptyDarkPicture", "prefer-dark", "file:///srv/light.png", "",
     "ERROR: Path no found\n", 1},
    {"EmptyPicture", "default", "", "file:///srv/dark.png", "ERROR: Path no found\n", 1},
    {"EscapesKept", "default", "file:///srv/a%20b/%C3%A9.png", "", "/srv/a%20b/%C3%A9.png\n", 0},
    {"OtherScheme", "default", "https://example.org/x.png", "", "/example.org/x.png\n", 0},
};

using Query = SessionTest;

TEST_F(Query, ShowsThePictureOfTheCurrentStyleAsStored) {
    // One session serves all rows. That works because each row sets all three keys and so leaves
    // nothing of the row before.
    for (const Showing& showing : showings) {
        SCOPED_TRACE(showing.name);
        store(interface, "color-scheme", showing.colorScheme);
        store(gnome, "picture-uri", showing.light);
        store(gnome, "picture-uri-dark", showing.dark);
        expectRun(scenik({"-g"}), showing.status, showing.out);
    }
}

// Each refusal of -s: one sentence saying why, and the store as it was.

enum class Trouble {
    // The first three troubles lie in the wallpaper file, the next three in the schemas, and the
    // rest in the store behind them. Refused::prepare sets up each one.
    folder,
    fifo,
    unreadable,
    noSchema,
    desktopWithoutSchema,
    oddSchema,
    lockedLight,
    lockedDark,
    memoryBackend,
    brokenStore,
};

struct Refusal {
    const char* name;
    Trouble trouble;
    const char* desktop;  // XDG_CURRENT_DESKTOP, or nullptr for none
    const char* description;
    // Set where dconf adds details of its own after the fixed text, so only the start can be
    // compared.
    bool descriptionIsPrefix;
    bool queryFinds;  // whether -g still finds a picture
};

// These texts follow "ERROR:  " with two blanks in the output of -s; the errors of -g have only
// one blank.
constexpr const char* notRegular = "The wallpaper is not a regular file.";
constexpr const char* notInstalled = "The background settings of this desktop are not installed.";
constexpr const char* locked = "The desktop background setting is locked.";

void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

// The two oddSchema rows use the same compiled folder and differ only in the desktop, which
// decides which of its schemas is tried.
const Refusal refusals[] = {
    {"Folder", Trouble::folder, nullptr, notRegular, false, true},
    {"Fifo", Trouble::fifo, nullptr, notRegular, false, true},
    {"Unreadable", Trouble::unreadable, nullptr, "The wallpaper file cannot be read.", false, true},
    {"NoSchemaInstalled", Trouble::noSchema, nullptr, notInstalled, false, false},
    {"MateWithoutItsSchema", Trouble::desktopWithoutSchema, "MATE", notInstalled, false, false},
    {"CinnamonWithoutItsSchema", Trouble::desktopWithoutSchema, "X-Cinnamon", notInstalled, false,
     false},
    {"PictureKeyHoldsNoText", Trouble::oddSchema, "X-Cinnamon", notInstalled, false, false},
    {"RelocatableSchema", Trouble::oddSchema, "MATE", notInstalled, false, false},
    {"LightKeyLocked", Trouble::lockedLight, nullptr, locked, false, true},
    {"DarkKeyLocked", Trouble::lockedDark, nullptr, locked, false, true},
    {"MemoryBackend", Trouble::memoryBackend, nullptr,
     "The settings are kept in memory only, so the change would be lost.", false, true},
    {"StoreCannotBeWritten", Trouble::brokenStore, nullptr,
     "failed to commit changes to dconf: ", true, true},
};

class Refused : public SessionTest, public testing::WithParamInterface<Refusal> {
  protected:
    // What one case hands to scenik: the argument for -s, the changes to the session's
    // environment, and a command to run it through, empty in most cases.
    struct Setting {
        std::string picture;
        Environment changes;
        std::vector<std::string> wrapper;
    };

    Setting prepare(const Refusal& refusal) const {
        // The good picture is made for each case. Troubles of the store keep it, so that nothing
        // but the store can be the reason for the refusal.
        Setting setting{picture("pic.png"), {}, {}};
        if (refusal.desktop != nullptr) {
            setting.changes.push_back(std::string("XDG_CURRENT_DESKTOP=") + refusal.desktop);
        }
        switch (refusal.trouble) {
            case Trouble::folder:
                setting.picture = directory() / "folder.png";
                fs::create_directory(setting.picture);
                break;
            case Trouble::fifo:
                setting.picture = directory() / "fifo.png";
                // Opening a FIFO for reading waits for a writer and there is none here, so scenik
                // has to look at the kind of file before it opens it.
                mkfifo(setting.picture.c_str(), 0600);
                break;
            case Trouble::unreadable:
                fs::permissions(setting.picture, fs::perms::none);
                // Root reads anything unless it gives up the capabilities that let it.
                if (geteuid() == 0) {
                    // Dropping them from the bounding set matters because root would otherwise get
                    // them back when the binary is executed.
                    setting.wrapper = {"setpriv", "--bounding-set=-dac_override,-dac_read_search",
                                       "--"};
                }
                break;
            case Trouble::noSchema: {
                // GSETTINGS_SCHEMA_DIR only adds a folder: the system's are under XDG_DATA_DIRS.
                const fs::path empty = directory() / "empty";
                fs::create_directory(empty);
                setting.changes.push_back("GSETTINGS_SCHEMA_DIR=" + empty.string());
                setting.changes.push_back("XDG_DATA_DIRS=" + empty.string());
                break;
            }
            case Trouble::desktopWithoutSchema:
                // The desktop name set above is enough. The case depends on the session having no
                // schema for that desktop.
                break;
            case Trouble::oddSchema:
                setting.changes.push_back("GSETTINGS_SCHEMA_DIR=" +
                                          compiledSchemas("odd-schemas").string());
                break;
            case Trouble::lockedLight:
            case Trouble::lockedDark: {
                const fs::path database = directory() / "locks";
                compileDconf(refusal.trouble == Trouble::lockedLight ? "lock-light" : "lock-dark",
                             database);
                const fs::path profile = directory() / "profile";
                // The user database comes first and stays writable; the locks in the database
                // listed below it still bind it. The temporary stream is closed at the end of the
                // statement, so the profile is complete before scenik reads it.
                std::ofstream(profile) << "user-db:user\nfile-db:" << database.string() << "\n";
                setting.changes.push_back("DCONF_PROFILE=" + profile.string());
                break;
            }
            case Trouble::memoryBackend:
                setting.changes.push_back("GSETTINGS_BACKEND=memory");
                break;
            case Trouble::brokenStore:
                // dconf-service cannot make its database where a file stands in the way.
                std::ofstream(fs::path(valueOf(session().environment(), "XDG_CONFIG_HOME")) /
                              "dconf");
                break;
        }
        return setting;
    }
};

TEST_P(Refused, SaysWhyAndLeavesTheStoreAsItWas) {
    const Refusal& refusal = GetParam();
    // Storing a value would make dconf create its folder, and prepare could then no longer put a
    // file of that name in its place. That case therefore compares against whatever the keys hold
    // by default.
    if (refusal.trouble != Trouble::brokenStore) {
        store(gnome, "picture-uri", "file:///srv/before.png");
        store(gnome, "picture-uri-dark", "file:///srv/before%20dark.png");
    }
    const Setting setting = prepare(refusal);
    // Read without setting.changes, here and after the run: this is the session's real store,
    // which some changes hide, such as an empty schema folder or the memory backend.
    const std::string light = stored(gnome, "picture-uri");
    const std::string dark = stored(gnome, "picture-uri-dark");

    const Result result = scenik({"-s", setting.picture}, setting.changes, setting.wrapper);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    const std::string line = std::string("ERROR:  ") + refusal.description;
    if (refusal.descriptionIsPrefix) {
        EXPECT_TRUE(result.out.starts_with(line)) << result.out;
        // One newline in total and one at the end together mean exactly one line, whatever dconf
        // wrote into it.
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
        EXPECT_TRUE(result.out.ends_with("\n")) << result.out;
    } else {
        EXPECT_EQ(result.out, line + "\n");
    }

    EXPECT_EQ(stored(gnome, "picture-uri"), light);
    EXPECT_EQ(stored(gnome, "picture-uri-dark"), dark);
    if (refusal.queryFinds) {
        // This time gsettings gets the same changes as scenik, so both look at the same store.
        // With the memory backend that is the schema's default and not the picture stored above.
        expectRun(scenik({"-g"}, setting.changes), 0,
                  shown(stored(gnome, "picture-uri", setting.changes)));
    } else {
        expectRun(scenik({"-g"}, setting.changes), 1, "ERROR: Path no found\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Troubles, Refused, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<Refusal>& info) {
                             return std::string(info.param.name);
                         });

// No session bus: dconf still reads its database, but a change cannot reach the service.

class NoBus : public SessionTest {
  protected:
    SessionOptions sessionOptions() const override { return {Display::wayland, false}; }
};

TEST_F(NoBus, ReadsTheStoreAndRefusesToChangeIt) {
    // Without a bus gsettings cannot write the starting value, so a finished database is put where
    // dconf looks for the user's own.
    compileDconf("seed",
                 fs::path(valueOf(session().environment(), "XDG_CONFIG_HOME")) / "dconf" / "user");
    const std::string seed = printed("file:///srv/seed%20picture.png");
    // An ASSERT, since the later checks would mean nothing if the prepared database were not being
    // read.
    ASSERT_EQ(stored(gnome, "picture-uri"), seed);
    expectRun(scenik({"-g"}), 0, "/srv/seed%20picture.png\n");

    // dconf lets a sync return a moment before it warns that the commit failed: every run must
    // wait for that warning, not only most.
    const fs::path path = picture("pic.png");
    // Stops at the first failure, so that a broken build does not repeat the same messages a
    // hundred times.
    for (int run = 0; run < 100 && !HasFailure(); ++run) {
        const Result result = scenik({"-s", path});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.out.starts_with("ERROR:  failed to commit changes to dconf: "))
            << result.out;
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    }
    EXPECT_EQ(stored(gnome, "picture-uri"), seed);
    EXPECT_EQ(stored(gnome, "picture-uri-dark"), seed);
}

// The main screen: Wayland first, then X11, and a silent no where neither answers.

struct Probe {
    const char* name;
    // The server that really runs. The changes below alter only what scenik is told, while
    // gsettings keeps the session's own environment.
    Display display;
    Environment changes;
    bool found;
};

void PrintTo(const Probe& probe, std::ostream* out) {
    *out << probe.name;
}

// The rows with found set to true pair one live server with a dead address for the other, so a
// failure of either must not stop the search. In X11RefusesUs the server runs, but the file that
// should hold its access cookie does not exist.
const Probe probes[] = {
    {"NoDisplayServer", Display::none, {}, false},
    {"DeadWaylandDisplay", Display::none, {"WAYLAND_DISPLAY=wayland-9"}, false},
    {"WaylandWithoutRuntimeDir",
     Display::none,
     {"WAYLAND_DISPLAY=wayland-9", "XDG_RUNTIME_DIR"},
     false},
    {"DeadX11Display", Display::none, {"DISPLAY=:4242"}, false},
    {"X11RefusesUs", Display::x11, {"XAUTHORITY=/nonexistent"}, false},
    {"X11AfterDeadWayland", Display::x11, {"WAYLAND_DISPLAY=wayland-9"}, true},
    {"WaylandBeforeDeadX11", Display::wayland, {"DISPLAY=:4242"}, true},
};

class MainScreen : public SessionTest, public testing::WithParamInterface<Probe> {
  protected:
    SessionOptions sessionOptions() const override { return {GetParam().display}; }
};

TEST_P(MainScreen, IsFoundOnlyWhereADisplayServerAnswers) {
    const Probe& probe = GetParam();
    const std::string before = stored(gnome, "picture-uri");
    const fs::path path = picture("pic.png");
    if (probe.found) {
        expectRun(scenik({"-g"}, probe.changes), 0, shown(before));
        expectRun(scenik({"-s", path}, probe.changes), 0, "");
        // The path can go into the URI as it is, because SetUp admits only folder names that need
        // no escapes and "pic.png" needs none.
        EXPECT_EQ(stored(gnome, "picture-uri"), printed("file://" + path.string()));
    } else {
        // Without a screen -g prints an error, while -s only returns 1 and prints nothing. The
        // store must be unchanged afterwards.
        expectRun(scenik({"-g"}, probe.changes), 1, "ERROR: No wallpaper found\n");
        expectRun(scenik({"-s", path}, probe.changes), 1, "");
        EXPECT_EQ(stored(gnome, "picture-uri"), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Environments, MainScreen, testing::ValuesIn(probes),
                         [](const testing::TestParamInfo<Probe>& info) {
                             return std::string(info.param.name);
                         });

// Which desktop's keys, from XDG_CURRENT_DESKTOP; only those are written.

enum class Desktop { gnome, cinnamon, mate };

struct Choice {
    const char* name;
    const char* desktops;  // nullptr: the variable is unset
    Desktop desktop;
};

void PrintTo(const Choice& choice, std::ostream* out) {
    *out << choice.name;
}

// Names that are not known are passed over: in "KDE:MATE:GNOME" KDE is skipped, MATE matches and
// GNOME no longer counts. If no name matches, or there is none, the GNOME keys are used.
const Choice choices[] = {
    {"Gnome", "GNOME", Desktop::gnome},
    {"Ubuntu", "ubuntu:GNOME", Desktop::gnome},
    {"Unity", "Unity", Desktop::gnome},
    {"Budgie", "Budgie:GNOME", Desktop::gnome},
    {"Pantheon", "Pantheon", Desktop::gnome},
    {"Unset", nullptr, Desktop::gnome},
    {"Empty", "", Desktop::gnome},
    {"Unknown", "KDE", Desktop::gnome},
    {"Cinnamon", "X-Cinnamon", Desktop::cinnamon},
    {"Mate", "MATE", Desktop::mate},
    {"FirstKnownWins", "KDE:MATE:GNOME", Desktop::mate},
};

struct Key {
    const char* schema;
    const char* key;
    Desktop desktop;
    bool picture;  // holds the picture, rather than standing by
};

// Each row is read before and after the change. The rows marked false must keep their value even
// for the chosen desktop.
const Key keys[] = {
    {gnome, "picture-uri", Desktop::gnome, true},
    {gnome, "picture-uri-dark", Desktop::gnome, true},
    {gnome, "picture-options", Desktop::gnome, false},
    {cinnamon, "picture-uri", Desktop::cinnamon, true},
    {cinnamon, "picture-options", Desktop::cinnamon, false},
    {mate, "picture-filename", Desktop::mate, true},
    {mate, "picture-options", Desktop::mate, false},
};

class DesktopChoice : public SessionTest, public testing::WithParamInterface<Choice> {};

TEST_P(DesktopChoice, WritesOnlyThatDesktopsPictureKeys) {
    const Choice& choice = GetParam();
    // The compiled fixtures supply schemas for desktops that need not be installed. The same
    // changes go to gsettings and scenik throughout, so both see the same schemas.
    const Environment changes{"GSETTINGS_SCHEMA_DIR=" + compiledSchemas("schemas").string(),
                              choice.desktops != nullptr
                                  ? std::string("XDG_CURRENT_DESKTOP=") + choice.desktops
                                  : "XDG_CURRENT_DESKTOP"};
    std::vector<std::string> before;
    for (const Key& key : keys) {
        // before[i] belongs to keys[i], so the two loops must go through the table in the same
        // order.
        before.push_back(stored(key.schema, key.key, changes));
    }
    const fs::path path = picture("a b/Ünï é.png");
    const std::string uri = "file://" + directory().string() + "/a%20b/%C3%9Cn%C3%AF%20%C3%A9.png";

    expectRun(scenik({"-s", "a b/Ünï é.png"}, changes), 0, "");
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        const Key& key = keys[i];
        SCOPED_TRACE(std::string(key.schema) + " " + key.key);
        // For MATE only picture-filename may change and the other six rows must match their old
        // value; for GNOME two rows change and five stay.
        if (key.picture && key.desktop == choice.desktop) {
            // MATE keeps a plain path.
            EXPECT_EQ(stored(key.schema, key.key, changes),
                      printed(key.desktop == Desktop::mate ? path.string() : uri));
        } else {
            EXPECT_EQ(stored(key.schema, key.key, changes), before[i]);
        }
    }
    // The output is the same for each desktop: MATE's plain path is turned into a URI when it is
    // read, so it comes out escaped as well.
    expectRun(scenik({"-g"}, changes), 0, uri.substr(std::string_view("file://").size()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopChoice, testing::ValuesIn(choices),
                         [](const testing::TestParamInfo<Choice>& info) {
                             return std::string(info.param.name);
                         });

using MateQuery = SessionTest;

TEST_F(MateQuery, TurnsThePlainPathIntoAUri) {
    const Environment changes{"GSETTINGS_SCHEMA_DIR=" + compiledSchemas("schemas").string(),
                              "XDG_CURRENT_DESKTOP=MATE"};
    store(mate, "picture-filename", "/srv/a b/é.png", changes);
    expectRun(scenik({"-g"}, changes), 0, "/srv/a%20b/%C3%A9.png\n");
    // A relative path cannot be made into a file URI, so the result is the same error as for an
    // empty picture.
    store(mate, "picture-filename", "relative.png", changes);
    expectRun(scenik({"-g"}, changes), 1, "ERROR: Path no found\n");
}

// Twenty changes at once: each succeeds, and the light and dark keys never part.

using Concurrent = SessionTest;

TEST_F(Concurrent, TwentyChangesAllSucceedAndTheKeysAgree) {
    constexpr int count = 20;
    // Holds the URIs in the form gsettings prints, so that the stored value can be looked up as it
    // is.
    std::set<std::string> uris;
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(picture("picture " + std::to_string(i) + ".png"));
        uris.insert(
            printed("file://" + directory().string() + "/picture%20" + std::to_string(i) + ".png"));
    }
    // Given its full size before the threads start, so each thread writes its own element without
    // a lock and nothing is moved under it.
    std::vector<Result> results(count);
    std::vector<std::thread> runs;
    for (int i = 0; i < count; ++i) {
        // The index is copied because the loop goes on changing it. The rest is used by reference,
        // which is sound because the threads are joined before those variables go away.
        runs.emplace_back([&, i] {
            try {
                results[i] = scenik({"-s", paths[i]});
            } catch (const std::exception& error) {
                results[i].err = error.what();
            }
        });
    }
    // Joining comes before the checks, so the results are complete and the store has had its last
    // change.
    for (std::thread& run : runs) {
        run.join();
    }
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(paths[i]);
        expectRun(results[i], 0, "");
    }
    const std::string light = stored(gnome, "picture-uri");
    // Which run comes last is not fixed, so any of the twenty URIs will do. The two keys must hold
    // the same one, since a difference would mean that two runs had mixed their writes.
    EXPECT_EQ(stored(gnome, "picture-uri-dark"), light);
    EXPECT_TRUE(uris.contains(light)) << light;
}

}  // namespace
