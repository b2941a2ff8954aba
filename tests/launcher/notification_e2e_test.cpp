// The launcher's failures as a desktop notification: gondo run without a
// terminal on a private session bus (dbus-run-session, with a bus
// configuration of the test's own: no service is started on demand), where
// a stand-in notification service records the calls it receives. Every run
// has an environment of its own making, whatever desktop the test runs in.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "stand_in_emulators.h"
#include "temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string GONDO = GONDO_PATH;
const std::string SERVICE = NOTIFICATION_SERVICE_PATH;
const std::string USAGE = "usage: gondo file.. [option..]";

// A run that takes longer has hung: the launcher waits about a second for
// the service at most, and a bus starts in milliseconds.
constexpr int RUN_LIMIT_SECONDS = 10;

struct BusRun {
    int status = -1;  // exit status, 128 + signal, or -1 when it was stopped at the limit
    std::string out;
    std::string err;
    std::vector<std::string> calls;  // the service's record: each call's fields
};

// The environment of the test without what tells of a desktop, and then
// `extra` ("NAME=value").
std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "DBUS_SESSION_BUS_ADDRESS" &&
            name != "XDG_RUNTIME_DIR")
            env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Runs `argv` with `env` in a process group of its own, which is killed
// when it has not ended within the limit.
int run_bounded(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& scratch) {
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (scratch + "/.bus-out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (scratch + "/.bus-err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return -1;
    int status = 0;
    for (int step = 0; step < RUN_LIMIT_SECONDS * 100; step++) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// A TCP socket listening on the loopback at a port the system chose, which
// tells whether anything connected to it.
class LoopbackListener {
public:
    LoopbackListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() {
        if (fd_ >= 0) close(fd_);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    int port() const { return port_; }
    bool was_connected() const {
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) return false;
        close(client);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A Unix socket that takes every connection (the system queues it) and
// never says a word: a bus that hangs.
class MuteSocket {
public:
    explicit MuteSocket(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (fd_ < 0 || path.size() >= sizeof address.sun_path) return;
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 16) == 0;
    }
    ~MuteSocket() {
        if (fd_ >= 0) close(fd_);
    }
    MuteSocket(const MuteSocket&) = delete;
    MuteSocket& operator=(const MuteSocket&) = delete;
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

class Notification : public ::testing::Test {
protected:
    TempDir dir;
    std::string gondo;    // alone in its directory: no emulator starts
    std::string disk;     // an MSX disk, for dorel
    std::string notes;    // a file that no rule recognises
    std::string address;  // where the next bus listens; empty: a socket of its run's own
    int runs = 0;

    void SetUp() override {
        fs::create_directories(dir.file("lone"));
        gondo = dir.file("lone/gondo");
        fs::copy_file(GONDO, gondo);
        chmod(gondo.c_str(), 0755);
        disk = dir.file("disk1.dsk");
        ASSERT_TRUE(write_bytes(disk, std::vector<uint8_t>(100, 0xE5)));
        notes = dir.file("notes.txt");
        ASSERT_TRUE(write_bytes(notes, std::vector<uint8_t>(10, 'n')));
    }

    // A directory of its own for each run: a bus that is still ending when
    // the next run starts removes its socket, and only its own.
    std::string next_run_directory() {
        const std::string run = dir.file("run-" + std::to_string(++runs));
        fs::create_directories(run);
        return run;
    }

    // The next bus listens at `where`, which the test keeps apart from every
    // other bus it starts.
    void listen_at(const std::string& where) { address = where; }

    // The bus's configuration, written to `config`: a session bus listening
    // at `listen`, which lets anyone own and call any name, with no service
    // directory.
    void write_config(const std::string& config, const std::string& listen) {
        const std::string text =
                               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig>\n  <type>session</type>\n  <listen>" + listen + "</listen>\n"
                               "  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                               "  </policy>\n</busconfig>\n";
        ASSERT_TRUE(write_bytes(config, std::vector<uint8_t>(text.begin(), text.end())));
    }

    // `command` on the private bus beside the service in `mode`, with the
    // desktop's variables `desktop`.
    BusRun on_bus(const std::string& mode, const std::vector<std::string>& desktop,
               const std::vector<std::string>& command) {
        const std::string run = next_run_directory();
        const std::string config = run + "/bus.conf";
        write_config(config, address.empty() ? "unix:path=" + run + "/bus" : address);
        std::vector<std::string> argv = {"dbus-run-session", "--config-file=" + config, "--", SERVICE, mode,
                                         run + "/calls", run + "/out", run + "/err"};
        argv.insert(argv.end(), command.begin(), command.end());
        BusRun r;
        r.status = run_bounded(argv, environment(desktop), run);
        r.out = read_text(run + "/out");
        r.err = read_text(run + "/err");
        r.calls = split_nul(read_text(run + "/calls"));
        if (r.status == 2) ADD_FAILURE() << "the bus or the service failed: " << read_text(run + "/.bus-err");
        return r;
    }

    // gondo alone, with no bus but what the variables name.
    BusRun without_bus(const std::vector<std::string>& desktop, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {gondo};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string run = next_run_directory();
        BusRun r;
        r.status = run_bounded(argv, environment(desktop), run);
        r.out = read_text(run + "/.bus-out");
        r.err = read_text(run + "/.bus-err");
        return r;
    }

    std::string cannot_start(const std::string& directory) const {
        return "gondo: cannot start " + directory + "/dorel: No such file or directory";
    }

    static std::vector<std::string> notify_call(const std::string& summary, const std::string& body) {
        return {"GetCapabilities", "Notify", "gondo", "0", "gondo", summary, body, "actions=0",
                "hint:desktop-entry=gondo", "timeout=-1"};
    }
};

const std::string CANNOT_START = "The emulator could not be started";
const std::string NO_EMULATOR = "No emulator for these files";

// The message as printed, and the same as the notification's body; what
// a service that reads markup is given has its &, < and > escaped.
TEST_F(Notification, AFailureIsSentToTheServiceAsPrinted) {
    // A directory whose name holds markup, and one with a byte that is no UTF-8.
    const std::string marked = dir.file("a&b <i>x</i>");
    const std::string broken = dir.file("caf\xE9 \xFF");
    for (const std::string& d : {marked, broken}) {
        fs::create_directories(d);
        fs::copy_file(GONDO, d + "/gondo");
        chmod((d + "/gondo").c_str(), 0755);
    }
    const struct {
        const char* label;
        std::string mode;
        std::vector<std::string> desktop;
        std::vector<std::string> command;
        std::string out, err;
        std::vector<std::string> calls;
    } cases[] = {
        {"a missing emulator", "plain", {"DISPLAY=:7"}, {gondo, disk},
         "", cannot_start(dir.file("lone")) + "\n", notify_call(CANNOT_START, cannot_start(dir.file("lone")))},
        {"on Wayland", "plain", {"WAYLAND_DISPLAY=wayland-7"}, {gondo, disk},
         "", cannot_start(dir.file("lone")) + "\n", notify_call(CANNOT_START, cannot_start(dir.file("lone")))},
        {"no file recognised", "plain", {"DISPLAY=:7"}, {gondo, notes, disk},
         USAGE + "\n", "", notify_call(NO_EMULATOR, USAGE)},
        {"no file at all", "markup", {"DISPLAY=:7"}, {gondo}, USAGE + "\n", "", notify_call(NO_EMULATOR, USAGE)},
        {"markup in the name, plain service", "plain", {"DISPLAY=:7"}, {marked + "/gondo", disk},
         "", cannot_start(marked) + "\n", notify_call(CANNOT_START, cannot_start(marked))},
        {"markup in the name, service of markup", "markup", {"DISPLAY=:7"}, {marked + "/gondo", disk},
         "", cannot_start(marked) + "\n",
         notify_call(CANNOT_START, "gondo: cannot start " + dir.file("a&amp;b &lt;i&gt;x&lt;/i&gt;") +
                                       "/dorel: No such file or directory")},
        {"bytes that are no UTF-8", "plain", {"DISPLAY=:7"}, {broken + "/gondo", disk},
         "", cannot_start(broken) + "\n",
         notify_call(CANNOT_START, "gondo: cannot start " + dir.file("caf\uFFFD \uFFFD") +
                                       "/dorel: No such file or directory")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        BusRun r = on_bus(c.mode, c.desktop, c.command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.calls, c.calls);
    }

    // Each byte that is no part of a whole UTF-8 character becomes one
    // U+FFFD (a character's lead byte among them); whole characters pass.
    const struct {
        const char* label;
        std::string bytes, sent;
    } sequences[] = {
        {"overlong", "\xC0\xAF", "\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut short", "\xE2\x82", "\uFFFD\uFFFD"},
        {"three bytes", "\xE2\x82\xAC", "\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", "\U0001F600"},
    };
    for (const auto& c : sequences) {
        SCOPED_TRACE(c.label);
        const std::string folder = dir.file(std::string(c.label) + " " + c.bytes);
        fs::create_directories(folder);
        fs::copy_file(GONDO, folder + "/gondo");
        chmod((folder + "/gondo").c_str(), 0755);
        BusRun r = on_bus("plain", {"DISPLAY=:7"}, {folder + "/gondo", disk});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, cannot_start(folder) + "\n");
        EXPECT_EQ(r.calls, notify_call(CANNOT_START, cannot_start(dir.file(std::string(c.label) + " " + c.sent))));
    }
}

// The bus as the address names it: a socket by its path, with the
// address's escapes (a space is %20), or in the abstract namespace; and
// without an address, the user's bus in the runtime directory.
TEST_F(Notification, TheBusIsFoundWhereverItsAddressLeads) {
    const std::string spaced = dir.file("bus dir");
    fs::create_directories(spaced);
    const std::string expected_err = cannot_start(dir.file("lone")) + "\n";
    const auto expected_calls = notify_call(CANNOT_START, cannot_start(dir.file("lone")));

    listen_at("unix:path=" + dir.file("bus%20dir") + "/socket");
    BusRun by_path = on_bus("plain", {"DISPLAY=:7"}, {gondo, disk});
    EXPECT_EQ(by_path.err, expected_err);
    EXPECT_EQ(by_path.calls, expected_calls);

    listen_at("unix:abstract=" + dir.file("abstract-bus"));
    BusRun abstract = on_bus("plain", {"DISPLAY=:7"}, {gondo, disk});
    EXPECT_EQ(abstract.err, expected_err);
    EXPECT_EQ(abstract.calls, expected_calls);

    const std::string runtime = dir.file("runtime");
    fs::create_directories(runtime);
    listen_at("unix:path=" + runtime + "/bus");
    BusRun by_runtime = on_bus("plain", {"DISPLAY=:7"},
                            {"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + runtime, gondo, disk});
    EXPECT_EQ(by_runtime.status, 1);
    EXPECT_EQ(by_runtime.err, expected_err);
    EXPECT_EQ(by_runtime.calls, expected_calls);

    // In a list of addresses, one of another transport is passed over for
    // the unix one after it.
    listen_at("unix:path=" + dir.file("listed"));
    BusRun listed = on_bus("plain", {"DISPLAY=:7"},
                           {"env", "DBUS_SESSION_BUS_ADDRESS=tcp:host=127.0.0.1,port=9;unix:path=" + dir.file("listed"),
                            gondo, disk});
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.err, expected_err);
    EXPECT_EQ(listed.calls, expected_calls);

    // A path with a zero byte names no file, though the part before it
    // names the bus's socket.
    listen_at("unix:path=" + dir.file("bus"));
    BusRun cut = on_bus("plain", {"DISPLAY=:7"},
                        {"env", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.file("bus") + "%00x", gondo, disk});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, expected_err);
    EXPECT_EQ(cut.calls, std::vector<std::string>{});
}

// Where gondo's standard error is a terminal, or there is no display, or
// nothing failed, the service hears nothing.
TEST_F(Notification, NothingIsSentFromATerminalOrWithoutADisplay) {
    const std::string line = cannot_start(dir.file("lone"));
    // script gives gondo a terminal for all three standard streams, and
    // writes what appeared on it, each line end as CR LF.
    BusRun terminal = on_bus("plain", {"DISPLAY=:7"}, {"script", "-qec", shell_quote(gondo) + " " + shell_quote(disk),
                                                    "/dev/null"});
    EXPECT_EQ(terminal.status, 1);
    EXPECT_NE(terminal.out.find(line + "\r\n"), std::string::npos) << terminal.out;
    EXPECT_EQ(terminal.calls, std::vector<std::string>{});

    for (const std::vector<std::string>& desktop : {std::vector<std::string>{}, {"DISPLAY=", "WAYLAND_DISPLAY="}}) {
        BusRun r = on_bus("plain", desktop, {gondo, disk});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, line + "\n");
        EXPECT_EQ(r.calls, std::vector<std::string>{});
    }

    // An emulator that starts: no failure, nothing said.
    ASSERT_TRUE(write_script_stand_in(dir.file("lone/dorel"), dir.file("emulator-record")));
    BusRun started = on_bus("markup", {"DISPLAY=:7"}, {gondo, disk});
    EXPECT_EQ(started.status, 0);
    EXPECT_EQ(started.out + started.err, "");
    EXPECT_EQ(started.calls, std::vector<std::string>{});
    EXPECT_EQ(wait_for_record(dir.file("emulator-record"), 2),
              (std::vector<std::string>{dir.file("lone/dorel"), disk}));
}

// No bus, a bus without the service, a service that never answers (and
// one that also never falls silent), or a bus that takes the connection
// and never speaks: the line and the status
// as ever, and the run ends (within the limit, which a launcher that waited
// on would pass).
TEST_F(Notification, WithoutAnAnsweringServiceTheRunEndsAsEver) {
    const std::string line = cannot_start(dir.file("lone")) + "\n";
    // Only a Unix socket is a session bus for the launcher.
    LoopbackListener tcp;
    ASSERT_GT(tcp.port(), 0);
    fs::create_directories(dir.file("hung"));
    MuteSocket mute(dir.file("hung/bus"));
    ASSERT_TRUE(mute.listening());
    const struct {
        const char* label;
        std::vector<std::string> desktop;
    } no_bus[] = {
        {"no address, no runtime directory", {"DISPLAY=:7"}},
        {"no address, no bus in the runtime directory", {"DISPLAY=:7", "XDG_RUNTIME_DIR=" + dir.path()}},
        {"an address where nothing listens", {"DISPLAY=:7", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.file("none")}},
        {"an address of another transport", {"DISPLAY=:7", "DBUS_SESSION_BUS_ADDRESS=tcp:host=127.0.0.1,port=" + std::to_string(tcp.port())}},
        {"an address that is no address", {"DISPLAY=:7", "DBUS_SESSION_BUS_ADDRESS=unix:path=%zz;;,=:"}},
        {"a bus that never speaks", {"DISPLAY=:7", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.file("hung/bus")}},
        {"a bus that never speaks, in the runtime directory", {"DISPLAY=:7", "XDG_RUNTIME_DIR=" + dir.file("hung")}},
    };
    for (const auto& c : no_bus) {
        SCOPED_TRACE(c.label);
        BusRun r = without_bus(c.desktop, {disk});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, line);
        BusRun usage = without_bus(c.desktop, {});
        EXPECT_EQ(usage.status, 1);
        EXPECT_EQ(usage.out, USAGE + "\n");
        EXPECT_EQ(usage.err, "");
    }
    EXPECT_FALSE(tcp.was_connected());
    for (const char* mode : {"absent", "silent", "chatty"}) {
        SCOPED_TRACE(mode);
        BusRun r = on_bus(mode, {"DISPLAY=:7"}, {gondo, disk});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, line);
        // The silent and the chatty service were asked, and never answered.
        EXPECT_EQ(r.calls, std::string(mode) != "absent" ? std::vector<std::string>{"GetCapabilities"}
                                                         : std::vector<std::string>{});
    }
}

// Where the bus library does not load, there is no notification and the run
// is what it is without a desktop. The launcher runs in a mount namespace of
// its own where the library's file is empty.
TEST_F(Notification, WithoutTheBusLibraryNothingIsSent) {
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << "the tests need libsystemd0";
    Dl_info found = {};
    ASSERT_NE(dladdr(dlsym(library, "sd_bus_new"), &found), 0);
    const std::string path = found.dli_fname;
    const std::vector<std::string> without = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                              "mount --bind /dev/null \"$0\" && exec \"$@\"", path};
    std::vector<std::string> trial = without;
    trial.push_back("/bin/true");
    if (run_program(trial, dir.path()).status != 0) GTEST_SKIP() << "no mount namespace can be made here";
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {"a missing emulator", {gondo, disk}, "", cannot_start(dir.file("lone")) + "\n"},
        {"no file recognised", {gondo, notes}, USAGE + "\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> command = without;
        command.insert(command.end(), c.args.begin(), c.args.end());
        BusRun r = on_bus("plain", {"DISPLAY=:7"}, command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.calls, std::vector<std::string>{});
    }
    // The same service hears the same run with the library in place.
    BusRun with = on_bus("plain", {"DISPLAY=:7"}, {gondo, disk});
    EXPECT_EQ(with.calls, notify_call(CANNOT_START, cannot_start(dir.file("lone"))));
}

}  // namespace
