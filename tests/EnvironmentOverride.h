#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

// Sets environment variables, or unsets those given no value, while it lives, and then puts
// back what they were; the test and the programs it starts see them.
class EnvironmentOverride
{
public:
    EnvironmentOverride() = default;

    EnvironmentOverride (const char* name, const std::optional<juce::String>& value)
    {
        set (name, value);
    }

    ~EnvironmentOverride()
    {
        for (const auto& [name, value] : previous)
            apply (name.c_str(), value);
    }

    EnvironmentOverride (const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator= (const EnvironmentOverride&) = delete;

    void set (const char* name, const std::optional<juce::String>& value)
    {
        if (previous.count (name) == 0)
        {
            const auto* old = std::getenv (name);
            previous[name] = old != nullptr ? std::optional<juce::String> (old) : std::nullopt;
        }

        apply (name, value);
    }

private:
    static void apply (const char* name, const std::optional<juce::String>& value)
    {
        if (value.has_value())
            setenv (name, value->toRawUTF8(), 1);
        else
            unsetenv (name);
    }

    std::map<std::string, std::optional<juce::String>> previous;
};
