/*
 * Hands SIGTERM and SIGHUP from the signal handler to the message loop through a pipe. The
 * constructor sets up pipe, reader and handlers in that order, and the destructor takes them down
 * in reverse, so that the pipe is open while the handlers are installed.
 */
#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr std::array<int, 2> quitSignals { SIGTERM, SIGHUP };

// The pipe's ends; the handler reads only these, and writes with write(), which a signal
// handler may call.
std::array<int, 2> wakePipe { -1, -1 };

void onQuitSignal (int)
{
    // The interrupted code may be about to read errno, which write can change.
    const auto savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = write (wakePipe[1], &byte, 1);
    errno = savedErrno;
}
} // namespace

QuitSignals::QuitSignals (std::function<void()> quit)
{
    // Non-blocking, so the drain loop ends on an empty pipe and a full one cannot stall the
    // handler. On failure the signals keep their present action.
    if (pipe2 (wakePipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    juce::LinuxEventLoop::registerFdCallback (wakePipe[0],
                                              [quit] (int fd)
                                              {
                                                  std::array<char, 16> drained {};

                                                  // Empties the pipe, so several signals waiting
                                                  // together call quit once.
                                                  while (read (fd, drained.data(), drained.size()) > 0)
                                                  {
                                                  }

                                                  quit();
                                              });

    struct sigaction action
    {
    };
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);

    for (const auto number : quitSignals)
        sigaction (number, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (wakePipe[0] < 0)
        return;

    for (const auto number : quitSignals)
        std::signal (number, SIG_DFL);

    juce::LinuxEventLoop::unregisterFdCallback (wakePipe[0]);
    close (wakePipe[0]);
    close (wakePipe[1]);
    wakePipe = { -1, -1 };
}
