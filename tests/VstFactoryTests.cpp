#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

// The bundle's shared object opened directly, with nothing of the framework in between:
// its exported entry points and the factory that every VST3 host reads first.
namespace
{
using GetFactoryFunction = Steinberg::IPluginFactory*(PLUGIN_API*)();

// The module's own entry and exit, which hosts call around everything else: on Linux they
// take the module's handle, on Windows nothing.
#if JUCE_WINDOWS
using ModuleEntryFunction = bool (*)();
constexpr auto moduleEntryName = "InitDll";
constexpr auto moduleExitName = "ExitDll";

bool enter (ModuleEntryFunction entry, juce::DynamicLibrary&)
{
    return entry();
}
#else
using ModuleEntryFunction = bool (*) (void*);
constexpr auto moduleEntryName = "ModuleEntry";
constexpr auto moduleExitName = "ModuleExit";

bool enter (ModuleEntryFunction entry, juce::DynamicLibrary& module)
{
    return entry (module.getNativeHandle());
}
#endif
using ModuleExitFunction = bool (*)();

struct InterfaceReleaser
{
    void operator() (Steinberg::FUnknown* unknown) const
    {
        unknown->release();
    }
};

template <typename Interface>
using InterfacePtr = std::unique_ptr<Interface, InterfaceReleaser>;

template <typename Function>
Function lookUp (juce::DynamicLibrary& module, const char* name)
{
    return reinterpret_cast<Function> (module.getFunction (name));
}

// A class ID as hosts show and store it: its four 32-bit words in hex. The SDK keeps the
// bytes of an ID in the order of a COM GUID on Windows (the first word, and the second's two
// halves, least significant byte first) and most significant first elsewhere; either way the
// words are the same, and so is the ID.
std::string toHex (const Steinberg::TUID& bytes)
{
#if COM_COMPATIBLE
    constexpr std::array<size_t, 16> wordOrder { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
#else
    constexpr std::array<size_t, 16> wordOrder { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
#endif
    std::string hex;

    for (const auto index : wordOrder)
    {
        std::array<char, 3> digits {};
        std::snprintf (
            digits.data(), digits.size(), "%02X", static_cast<unsigned> (static_cast<unsigned char> (bytes[index])));
        hex += digits.data();
    }

    return hex;
}

// The two classes in factory order, with the IDs that hosts store in projects.
struct ExpectedClass
{
    const char* category;
    const char* cid;
};

constexpr std::array<ExpectedClass, 2> expectedClasses { {
    { "Audio Module Class", "ABCDEF019182FAEB4B7374725A6D3530" },
    { "Component Controller Class", "ABCDEF011234ABCD4B7374725A6D3530" },
} };

class VstFactory : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (module.open (ZM5_VST3_BINARY)) << "could not open " << ZM5_VST3_BINARY;

        const auto getFactory = lookUp<GetFactoryFunction> (module, "GetPluginFactory");
        const auto moduleEntry = lookUp<ModuleEntryFunction> (module, moduleEntryName);
        moduleExit = lookUp<ModuleExitFunction> (module, moduleExitName);
        ASSERT_NE (getFactory, nullptr) << "GetPluginFactory is not exported";
        ASSERT_NE (moduleEntry, nullptr) << moduleEntryName << " is not exported";
        ASSERT_NE (moduleExit, nullptr) << moduleExitName << " is not exported";

        // Hosts enter the module before they touch anything in it.
        ASSERT_TRUE (enter (moduleEntry, module));
        entered = true;

        factory.reset (getFactory());
        ASSERT_NE (factory, nullptr);
    }

    void TearDown() override
    {
        factory.reset();

        if (entered)
        {
            EXPECT_TRUE (moduleExit());
        }

        module.close();
    }

    juce::DynamicLibrary module;
    ModuleExitFunction moduleExit = nullptr;
    bool entered = false;
    InterfacePtr<Steinberg::IPluginFactory> factory;
};

TEST_F (VstFactory, NamesTheVendorWithoutWebOrMailAddress)
{
    Steinberg::PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "Kestrine Verada");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, Steinberg::PFactoryInfo::kUnicode);
}

// The factory's infos of its classes, of one kind (PClassInfo, PClassInfo2), once there are
// the expected classes with their categories and IDs in factory order.
template <typename Info, typename Factory>
testing::AssertionResult readClassInfos (Factory& factory,
                                         Steinberg::tresult (PLUGIN_API Factory::*getInfo) (Steinberg::int32, Info*),
                                         std::array<Info, expectedClasses.size()>& infos)
{
    if (factory.countClasses() != static_cast<Steinberg::int32> (expectedClasses.size()))
        return testing::AssertionFailure() << "the factory lists " << factory.countClasses() << " classes";

    for (size_t i = 0; i < expectedClasses.size(); ++i)
    {
        if ((factory.*getInfo) (static_cast<Steinberg::int32> (i), &infos[i]) != Steinberg::kResultOk)
            return testing::AssertionFailure() << "no info of class " << i;

        if (std::string (infos[i].category) != expectedClasses[i].category ||
            toHex (infos[i].cid) != expectedClasses[i].cid)
            return testing::AssertionFailure()
                   << "class " << i << " is a " << infos[i].category << " with the ID " << toHex (infos[i].cid);
    }

    return testing::AssertionSuccess();
}

TEST_F (VstFactory, ListsTheComponentAndTheControllerClass)
{
    std::array<Steinberg::PClassInfo, expectedClasses.size()> infos {};
    ASSERT_TRUE (readClassInfos (*factory, &Steinberg::IPluginFactory::getClassInfo, infos));

    for (const auto& info : infos)
    {
        SCOPED_TRACE (info.category);
        EXPECT_STREQ (info.name, "ZM-5 Compressor");
        EXPECT_EQ (info.cardinality, Steinberg::PClassInfo::kManyInstances);
    }
}

TEST_F (VstFactory, ClassesCarryTheEffectCategoryVendorAndVersions)
{
    Steinberg::IPluginFactory2* rawFactory2 = nullptr;
    ASSERT_EQ (factory->queryInterface (Steinberg::IPluginFactory2_iid, reinterpret_cast<void**> (&rawFactory2)),
               Steinberg::kResultOk);
    const InterfacePtr<Steinberg::IPluginFactory2> factory2 { rawFactory2 };
    ASSERT_NE (factory2, nullptr);
    std::array<Steinberg::PClassInfo2, expectedClasses.size()> infos {};
    ASSERT_TRUE (readClassInfos (*factory2, &Steinberg::IPluginFactory2::getClassInfo2, infos));

    for (const auto& info : infos)
    {
        SCOPED_TRACE (info.category);
        EXPECT_STREQ (info.subCategories, "Fx");
        EXPECT_STREQ (info.vendor, "Kestrine Verada");
        EXPECT_STREQ (info.version, ZM5_VERSION);
        EXPECT_EQ (info.classFlags, 0u);
        // The SDK the bundle was built with is the one these tests compile against.
        EXPECT_STREQ (info.sdkVersion, kVstVersionString);
    }
}
} // namespace
