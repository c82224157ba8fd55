/*
 * Starts helper programs with posix_spawnp and sees to it that they are reaped. Both entry points
 * go through spawn, which builds the argument and environment arrays and redirects the three
 * standard streams. The waiting one then drains the pipe, if there is one, and collects the exit
 * status; the other leaves the wait to a detached thread. The environment is read anew at each
 * start.
 */
#include "tavo-platform/child.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "tavo-platform/platform.hpp"

extern char** environ;

namespace tavo_platform::child {

namespace {

// Closes what it holds on every path out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    // Takes ownership of fd after closing the one held before; -1 means nothing is held.
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

class Actions {
public:
    Actions() { posix_spawn_file_actions_init(&a_); }
    ~Actions() { posix_spawn_file_actions_destroy(&a_); }
    posix_spawn_file_actions_t* get() { return &a_; }

private:
    posix_spawn_file_actions_t a_;
};

// pid means something only when error is 0; otherwise error holds an errno value.
struct Spawned {
    pid_t pid = -1;
    int error = 0;
};

Spawned spawn(const std::string& program, const std::vector<std::string>& args, int out_fd) {
    std::vector<std::string> env = environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_store;
    argv_store.reserve(args.size() + 1);
    argv_store.push_back(program);
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_store is complete, since growing it could move the strings
    // they point into.
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    Actions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) {
        // The copy made as descriptor 1 does not inherit close-on-exec, so it survives into the
        // program while the pipe's own descriptors close.
        posix_spawn_file_actions_adddup2(actions.get(), out_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    Spawned s;
    // The error comes back as the return value, not through errno.
    s.error =
        posix_spawnp(&s.pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
    return s;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal caught by this process only interrupts the wait, so it is tried again; any
        // other error reads like a child ended by a signal, -1.
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Once the limit is reached room is 0 and reading goes on, so the child does not block on
        // a full pipe. With 1048000 bytes kept and 4096 read, 576 more are kept.
        std::size_t room = kMaxOutput - out.size();
        out.append(buf, std::min(room, static_cast<std::size_t>(n)));
    }
    return out;
}

}  // namespace

std::vector<std::string> environment(char** env, const std::vector<std::string>& drop) {
    std::vector<std::string> out;
    for (char** e = env; e && *e; ++e) {
        std::string_view entry(*e);
        // An entry without '=' counts as a name in full. Names are compared whole, so dropping
        // GDK_GL leaves a GDK_GLES alone.
        const std::string_view name = entry.substr(0, entry.find('='));
        if (std::find(drop.begin(), drop.end(), name) != drop.end()) continue;
        out.emplace_back(entry);
    }
    return out;
}

std::vector<std::string> environment() {
    return environment(environ, own_environment());
}

tavo::Result<Finished> run(const std::string& program, const std::vector<std::string>& args,
                           bool capture_output) {
    Fd read_end, write_end;
    if (capture_output) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return tavo::fail(std::strerror(errno));
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
    }
    Spawned s = spawn(program, args, write_end.get());
    // Our copy of the write end must be closed before reading, or read_all would never see the end
    // of the output.
    write_end.reset();
    if (s.error != 0) return tavo::fail(std::strerror(s.error));
    Finished f;
    // Read before waiting: a child with more output than the pipe holds would not exit until
    // someone reads it.
    if (capture_output) f.out = read_all(read_end.get());
    f.status = wait_for(s.pid);
    f.success = f.status == 0;
    return f;
}

tavo::Status start(const std::string& program, const std::vector<std::string>& args) {
    Spawned s = spawn(program, args, -1);
    if (s.error != 0) return tavo::fail(std::strerror(s.error));
    pid_t pid = s.pid;
    try {
        // The thread takes the pid by value because it outlives this call; the exit status is
        // dropped.
        std::thread([pid] { wait_for(pid); }).detach();
    } catch (const std::system_error&) {
        // Without a reaper the child stays a zombie until exit; it has started all the same.
    }
    return {};
}

}  // namespace tavo_platform::child
