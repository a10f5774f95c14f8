#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The framework's message manager and its other singletons live for the whole
// run, as they do in a host.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
