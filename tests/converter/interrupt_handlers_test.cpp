// The handlers that note a signal for the run to stop at the next frame,
// in a child process of their own: what they take and what they leave.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"

namespace {

volatile sig_atomic_t taken_by_own_handler = 0;

void own_handler(int) { taken_by_own_handler = 1; }

// Runs `body` in a child process; its exit status, -1 when it did not exit.
template <typename Body>
int in_child(Body body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A signal that a handler of the process's own already takes (a fuzzing
// engine's timer on SIGALRM, say) keeps that handler; one at its default
// is noted.
TEST(InterruptHandlers, LeaveAHandlerOfTheProcessAlone) {
    EXPECT_EQ(in_child([] {
                  struct sigaction own = {};
                  own.sa_handler = own_handler;
                  sigemptyset(&own.sa_mask);
                  sigaction(SIGALRM, &own, nullptr);
                  signal(SIGUSR1, SIG_DFL);
                  install_interrupt_handlers();
                  raise(SIGALRM);
                  if (!taken_by_own_handler) return 1;
                  if (interrupt_requested()) return 2;
                  raise(SIGUSR1);
                  return interrupt_requested() ? 0 : 3;
              }),
              0);
}

// A signal ignored before, as `nohup` leaves SIGHUP, stays ignored; so do
// SIGPIPE and SIGXFSZ when they were ignored before ignore_write_signals.
TEST(InterruptHandlers, LeaveAnIgnoredSignalIgnored) {
    EXPECT_EQ(in_child([] {
                  signal(SIGHUP, SIG_IGN);
                  signal(SIGPIPE, SIG_IGN);
                  signal(SIGXFSZ, SIG_DFL);
                  ignore_write_signals();
                  install_interrupt_handlers();
                  struct sigaction now;
                  if (sigaction(SIGHUP, nullptr, &now) != 0 || now.sa_handler != SIG_IGN) return 1;
                  if (sigaction(SIGPIPE, nullptr, &now) != 0 || now.sa_handler != SIG_IGN) return 2;
                  if (sigaction(SIGXFSZ, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) return 3;
                  raise(SIGHUP);
                  raise(SIGPIPE);
                  return interrupt_requested() ? 4 : 0;
              }),
              0);
}

}  // namespace
