#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

// The framework's message manager and its other singletons live for the whole
// run, as they do in a host.
int main (int argc, char** argv)
{
#ifdef ZM5_TEST_FONT_DIR
    // The framework draws text in the default sans-serif typeface it picks from the fonts it
    // finds: with Liberation Sans beside DejaVu Sans it picks Liberation Sans. The tests
    // compare lettering pixel by pixel, so they show the framework the folder of DejaVu Sans
    // alone, before it first looks; the programs they start inherit the choice.
    setenv ("JUCE_FONT_PATH", ZM5_TEST_FONT_DIR, 1);
#endif

    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
