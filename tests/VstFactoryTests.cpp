#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

// The bundle's shared object opened directly, with nothing of the framework in between:
// its exported entry points and the factory that every VST3 host reads first.
namespace
{
using GetFactoryFunction = Steinberg::IPluginFactory*(PLUGIN_API*)();
using ModuleEntryFunction = bool (*) (void*);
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
Function lookUp (void* handle, const char* name)
{
    return reinterpret_cast<Function> (dlsym (handle, name));
}

std::string toHex (const Steinberg::TUID& bytes)
{
    std::string hex;

    for (const auto byte : bytes)
    {
        std::array<char, 3> digits {};
        std::snprintf (digits.data(), digits.size(), "%02X", static_cast<unsigned> (static_cast<unsigned char> (byte)));
        hex += digits.data();
    }

    return hex;
}

// The two classes in factory order; identifiers in byte order, as hosts store them in projects.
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
        handle = dlopen (ZM5_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << dlerror();

        const auto getFactory = lookUp<GetFactoryFunction> (handle, "GetPluginFactory");
        const auto moduleEntry = lookUp<ModuleEntryFunction> (handle, "ModuleEntry");
        moduleExit = lookUp<ModuleExitFunction> (handle, "ModuleExit");
        ASSERT_NE (getFactory, nullptr) << "GetPluginFactory is not exported";
        ASSERT_NE (moduleEntry, nullptr) << "ModuleEntry is not exported";
        ASSERT_NE (moduleExit, nullptr) << "ModuleExit is not exported";

        // Hosts enter the module before they touch anything in it.
        ASSERT_TRUE (moduleEntry (handle));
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

        if (handle != nullptr)
        {
            EXPECT_EQ (dlclose (handle), 0);
        }
    }

    void* handle = nullptr;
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

TEST_F (VstFactory, ListsTheComponentAndTheControllerClass)
{
    ASSERT_EQ (factory->countClasses(), static_cast<Steinberg::int32> (expectedClasses.size()));

    for (size_t i = 0; i < expectedClasses.size(); ++i)
    {
        SCOPED_TRACE (expectedClasses[i].category);
        Steinberg::PClassInfo info;
        ASSERT_EQ (factory->getClassInfo (static_cast<Steinberg::int32> (i), &info), Steinberg::kResultOk);
        EXPECT_STREQ (info.category, expectedClasses[i].category);
        EXPECT_STREQ (info.name, "ZM-5 Compressor");
        EXPECT_EQ (info.cardinality, Steinberg::PClassInfo::kManyInstances);
        EXPECT_EQ (toHex (info.cid), expectedClasses[i].cid);
    }
}

TEST_F (VstFactory, ClassesCarryTheEffectCategoryVendorAndVersions)
{
    Steinberg::IPluginFactory2* rawFactory2 = nullptr;
    ASSERT_EQ (factory->queryInterface (Steinberg::IPluginFactory2_iid, reinterpret_cast<void**> (&rawFactory2)),
               Steinberg::kResultOk);
    const InterfacePtr<Steinberg::IPluginFactory2> factory2 { rawFactory2 };
    ASSERT_NE (factory2, nullptr);
    ASSERT_EQ (factory2->countClasses(), static_cast<Steinberg::int32> (expectedClasses.size()));

    for (size_t i = 0; i < expectedClasses.size(); ++i)
    {
        SCOPED_TRACE (expectedClasses[i].category);
        Steinberg::PClassInfo2 info;
        ASSERT_EQ (factory2->getClassInfo2 (static_cast<Steinberg::int32> (i), &info), Steinberg::kResultOk);
        EXPECT_STREQ (info.category, expectedClasses[i].category);
        EXPECT_EQ (toHex (info.cid), expectedClasses[i].cid);
        EXPECT_STREQ (info.subCategories, "Fx");
        EXPECT_STREQ (info.vendor, "Kestrine Verada");
        EXPECT_STREQ (info.version, "1.0.0");
        EXPECT_EQ (info.classFlags, 0u);
        // The SDK the bundle was built with is the one these tests compile against.
        EXPECT_STREQ (info.sdkVersion, kVstVersionString);
    }
}
} // namespace
