#pragma once

#include <functional>

// SIGTERM and SIGHUP (kill, timeout, systemd, a desktop session that ends, a closed terminal)
// end the program the way a close request does, so that the knobs and the audio settings are
// saved. The signal handler only writes a byte into a pipe; the message thread reads it and
// calls quit. One instance at a time; Linux only.
class QuitSignals
{
public:
    explicit QuitSignals (std::function<void()> quit);
    ~QuitSignals();

    QuitSignals (const QuitSignals&) = delete;
    QuitSignals& operator= (const QuitSignals&) = delete;
};
