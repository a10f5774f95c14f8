#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A clean electric-guitar phrase made by plucked-string synthesis: a short picked lick
// from soft to accented notes, a strummed chord left to ring and a quiet last note, in
// mono. The same phrase every time; about eleven seconds long.
juce::AudioBuffer<float> synthesizeDemoPhrase (double sampleRate);
