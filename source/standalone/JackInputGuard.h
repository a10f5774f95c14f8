#pragma once

#include <juce_core/juce_core.h>

// Keeps the program's JACK inputs from hearing its own output. When the device it was set to
// is missing, the framework falls back to the first JACK client it finds, which under
// PipeWire is often the sink the program plays into: its inputs then take that sink's
// monitor ports, a loop from the program's output back to its input that howls on real
// speakers. After every opening of a JACK device this removes such connections (to the
// program's own outputs, or to the monitor ports of a sink that its outputs play into) and
// connects the inputs to a capture device's ports instead, where there is one.
namespace JackInputGuard
{
struct Result
{
    // The client whose ports carried the program's own output back to its inputs.
    juce::String loopedThrough;
    // The client whose capture ports the inputs took instead; empty where none was found.
    juce::String capturedFrom;
    // Whether every client of the program has an input connected to something, afterwards.
    bool inputsConnected = false;
};

// Guards the inputs of every JACK client of this program's name (a second instance's too).
// Loads libjack at run time, as the framework does; with no JACK library or server it does
// nothing.
Result guardInputs (const juce::String& clientName);

// libjack prints every refused attempt to reach a missing server on standard error, which
// would be several lines a second while the program waits for its server to come back; the
// program says what matters itself.
void quietenLibrary();
} // namespace JackInputGuard
