#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

// The standalone program keeps its settings and the pedal's state in the home folder: while
// this lives, the test and the programs it starts have an empty one, as on a first run.
class TemporaryHome
{
public:
    TemporaryHome() :
        previous (juce::SystemStats::getEnvironmentVariable ("HOME", {}))
    {
        folder.getFile().createDirectory();
        setenv ("HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        setenv ("HOME", previous.toRawUTF8(), 1);
        folder.getFile().deleteRecursively();
    }

    juce::File getFile() const
    {
        return folder.getFile();
    }

    TemporaryHome (const TemporaryHome&) = delete;
    TemporaryHome& operator= (const TemporaryHome&) = delete;

private:
    const juce::String previous;
    const juce::TemporaryFile folder;
};
