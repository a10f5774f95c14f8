#include "signal_path/VectorWidth.h"

#include <gtest/gtest.h>

#include <iostream>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // The signal path's tests run at each of these; on a processor without AVX-512 the log
    // shows that its version was not tested.
    std::cout << "Vector widths of this processor:";

    for (const auto width : SignalPath::widthsOfThisProcessor())
        std::cout << ' ' << SignalPath::nameOf (width);

    std::cout << std::endl;
    return RUN_ALL_TESTS();
}
