#pragma once

#include "EnvironmentOverride.h"

#include <juce_core/juce_core.h>

// The standalone program keeps its settings and the pedal's state in the home folder: while
// this lives, the test and the programs it starts have an empty one, as on a first run.
class TemporaryHome
{
public:
    TemporaryHome()
    {
        folder.getFile().createDirectory();
        home.set ("HOME", folder.getFile().getFullPathName());
    }

    ~TemporaryHome()
    {
        folder.getFile().deleteRecursively();
    }

    juce::File getFile() const
    {
        return folder.getFile();
    }

    TemporaryHome (const TemporaryHome&) = delete;
    TemporaryHome& operator= (const TemporaryHome&) = delete;

private:
    const juce::TemporaryFile folder;
    EnvironmentOverride home;
};
