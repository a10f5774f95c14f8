#include "signal_path/VectorWidth.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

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

    // The signal path's tests run at each of these; on a processor without AVX-512 the log
    // shows that its version was not tested.
    std::cout << "Vector widths of this processor:";

    for (const auto width : SignalPath::widthsOfThisProcessor())
        std::cout << ' ' << SignalPath::nameOf (width);

    std::cout << std::endl;
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
