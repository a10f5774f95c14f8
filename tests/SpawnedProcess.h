#pragma once

#include "Polling.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

// A program that a test starts and ends itself: its standard output and error go to a file
// that the test can read while it runs, its standard input is a pipe that stays open until
// the process ends (a console program that reads commands keeps running), and the test can
// send it signals and learn exactly how it ended, which juce::ChildProcess does not tell.
// Each object starts one process, which is ended with SIGKILL if the object is destroyed
// while it still runs.
class SpawnedProcess
{
public:
    // Starts the command with the environment of the test; whether it started.
    bool start (const juce::StringArray& command, const juce::File& outputFile)
    {
        if (pid > 0)
            return false;

        output = outputFile;
        int inputPipe[2] = { -1, -1 };

        if (pipe2 (inputPipe, O_CLOEXEC) != 0)
            return false;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, inputPipe[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen (
            &actions, STDOUT_FILENO, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

        std::vector<std::string> arguments;

        for (const auto& argument : command)
            arguments.push_back (argument.toStdString());

        std::vector<char*> argv;

        for (auto& argument : arguments)
            argv.push_back (argument.data());

        argv.push_back (nullptr);
        const auto result = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        close (inputPipe[0]);
        inputWriteEnd = inputPipe[1];

        if (result != 0)
        {
            pid = -1;
            return false;
        }

        return true;
    }

    ~SpawnedProcess()
    {
        if (isRunning())
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }

        if (inputWriteEnd >= 0)
            close (inputWriteEnd);
    }

    bool isRunning()
    {
        if (pid <= 0 || status.has_value())
            return false;

        int state = 0;

        if (waitpid (pid, &state, WNOHANG) == pid)
            status = state;

        return ! status.has_value();
    }

    // Writes the text to the process's standard input; whether all of it went.
    bool writeInput (const juce::String& text) const
    {
        const auto bytes = text.toStdString();
        return inputWriteEnd >= 0 &&
               write (inputWriteEnd, bytes.data(), bytes.size()) == static_cast<ssize_t> (bytes.size());
    }

    void sendSignal (int number) const
    {
        if (pid > 0)
            kill (pid, number);
    }

    // Waits for the process to end; its exit status, or nothing if it did not exit by
    // itself within the time (a signal that ended it included).
    std::optional<int> waitForExit (int timeoutMs)
    {
        pollUntil ([this] { return ! isRunning(); }, timeoutMs, 20);

        if (! status.has_value() || ! WIFEXITED (*status))
            return std::nullopt;

        return WEXITSTATUS (*status);
    }

    // How the process ended, for messages.
    juce::String describeEnd() const
    {
        if (! status.has_value())
            return "still running";

        if (WIFSIGNALED (*status))
            return "killed by signal " + juce::String (WTERMSIG (*status));

        return "exited with status " + juce::String (WEXITSTATUS (*status));
    }

    juce::String readOutput() const
    {
        return output.loadFileAsString();
    }

    pid_t getPid() const noexcept
    {
        return pid;
    }

private:
    pid_t pid = -1;
    int inputWriteEnd = -1;
    std::optional<int> status;
    juce::File output;
};
