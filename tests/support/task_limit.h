// A limit on the tasks (processes and threads) that a command may have: a
// cgroup whose pids.max is the limit, made for one test case and removed
// with it. It needs root and a pids controller (cgroup v1's pids hierarchy,
// or cgroup v2 with the controller delegated); where it cannot be made,
// made() is false and the case says that it was not tried.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "process.h"

class TaskLimit {
public:
    explicit TaskLimit(int max) {
        if (geteuid() != 0) return;
        static std::atomic<int> made_before{0};
        const std::string name = "/movra-test-" + std::to_string(getpid()) + "-" + std::to_string(made_before++);
        for (const char* root : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup"}) {
            const std::string dir = root + name;
            if (mkdir(dir.c_str(), 0755) != 0) continue;
            std::ofstream limit(dir + "/pids.max");
            limit << max << "\n";
            limit.close();
            if (limit) {
                dir_ = dir;
                return;
            }
            rmdir(dir.c_str());
        }
    }
    // A case that stopped early may leave processes in the cgroup, which
    // then cannot be removed: they are killed where cgroup v2 can
    // (cgroup.kill), moved to the parent otherwise, and a cgroup that still
    // stays is reported.
    ~TaskLimit() {
        if (dir_.empty()) return;
        std::ofstream(dir_ + "/cgroup.kill") << "1\n";
        int error = 0;
        for (int step = 0; step < 5000; step++) {
            if (rmdir(dir_.c_str()) == 0) return;
            error = errno;
            if (error != EBUSY) break;
            move_to_parent();
            timespec pause = {0, 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        ADD_FAILURE() << "the cgroup " << dir_ << " was left behind: " << strerror(error);
    }
    TaskLimit(const TaskLimit&) = delete;
    TaskLimit& operator=(const TaskLimit&) = delete;
    bool made() const { return !dir_.empty(); }
    // A shell command that runs `command` in the cgroup. A sanitized
    // program's leak check needs a thread of its own at the end, which the
    // limit refuses: it is left out there.
    std::string inside(const std::string& command) const {
        return "sh -c " + shell_quote("echo $$ > " + shell_quote(dir_ + "/cgroup.procs") +
                                      " && ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" exec " + command);
    }

private:
    void move_to_parent() const {
        std::ifstream procs(dir_ + "/cgroup.procs");
        const std::string parent = dir_.substr(0, dir_.rfind('/')) + "/cgroup.procs";
        for (std::string pid; procs >> pid;) std::ofstream(parent) << pid << "\n";
    }

    std::string dir_;
};
