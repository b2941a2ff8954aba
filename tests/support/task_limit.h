// A limit on the tasks (processes and threads) that a command may have: a
// cgroup whose pids.max is the limit, made for one test case and removed
// with it. It needs root and a pids controller (cgroup v1's pids hierarchy,
// or cgroup v2 with the controller delegated); where it cannot be made,
// made() is false and the case says that it was not tried.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
    ~TaskLimit() {
        if (!dir_.empty()) rmdir(dir_.c_str());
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
    std::string dir_;
};
