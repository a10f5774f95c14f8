// The LV2 plug-ins' UI: the pedal face in an X11 window that the host embeds. The face works
// on a processor of its own, which holds the knobs' values and runs no audio; the knobs and
// the footswitch reach the plug-in through the host (as writes to its control ports), and
// the host's port values (automation, a generic UI, a restored session) move them. The face
// needs no access to the plug-in's instance, so hosts that run UIs apart from the audio
// can show it.
#include "Lv2Ports.h"
#include "MessageLoop.h"
#include "PluginProcessor.h"

#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/ui/ui.h>

#include <array>
#include <cstring>
#include <memory>

namespace
{
class Lv2Ui final : private juce::AudioProcessorParameter::Listener
{
public:
    Lv2Ui (const Lv2Ports::Layout& portLayout,
           LV2UI_Write_Function writeFunction,
           LV2UI_Controller controllerHandle,
           void* parentWindow,
           const LV2UI_Resize* resizeFeature,
           const LV2UI_Touch* touchFeature) :
        layout (portLayout),
        write (writeFunction),
        controller (controllerHandle),
        touch (touchFeature)
    {
        for (int index = 0; index < Lv2Ports::numParameters; ++index)
        {
            auto* parameter = face.apvts.getParameter (ParameterIds::all[static_cast<std::size_t> (index)]);
            parameters[static_cast<std::size_t> (index)] = parameter;
            parameter->addListener (this);
        }

        editor.reset (face.createEditorIfNeeded());
        editor->setOpaque (true);
        editor->addToDesktop (0, parentWindow);
        editor->setVisible (true);

        if (resizeFeature != nullptr)
            resizeFeature->ui_resize (resizeFeature->handle, editor->getWidth(), editor->getHeight());
    }

    // The face's processor hears that its editor goes before the editor is deleted, as from
    // any host.
    ~Lv2Ui() override
    {
        for (auto* parameter : parameters)
            parameter->removeListener (this);

        face.editorBeingDeleted (editor.get());
        editor.reset();
    }

    LV2UI_Widget widget() const
    {
        return editor->getWindowHandle();
    }

    // The host tells of a port's value: a knob or the footswitch follows it, without
    // writing it back to the host.
    void portEvent (std::uint32_t port, std::uint32_t bufferSize, std::uint32_t format, const void* buffer)
    {
        const auto parameterIndex = layout.parameterOfPort (port);

        if (! parameterIndex.has_value() || format != 0 || bufferSize != sizeof (float))
            return;

        auto* parameter = parameters[static_cast<std::size_t> (*parameterIndex)];
        const juce::ScopedValueSetter<bool> fromHost (applyingHostValue, true);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (*static_cast<const float*> (buffer)));
    }

    void idle()
    {
        messageLoop->dispatchPending();
    }

private:
    void parameterValueChanged (int parameterIndex, float newValue) override
    {
        if (applyingHostValue)
            return;

        const auto value = parameters[static_cast<std::size_t> (parameterIndex)]->convertFrom0to1 (newValue);
        write (controller, portOf (parameterIndex), sizeof (float), 0, &value);
    }

    // A host that records automation by touch learns when a knob is grabbed and let go.
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override
    {
        if (touch != nullptr)
            touch->touch (touch->handle, portOf (parameterIndex), gestureIsStarting);
    }

    std::uint32_t portOf (int parameterIndex) const noexcept
    {
        return layout.parameterPorts[static_cast<std::size_t> (parameterIndex)];
    }

    // The host's UI thread drives the framework's messages while the face is open; the face
    // is made, and torn down, with that loop in place.
    juce::ScopedJuceInitialiser_GUI framework;
    juce::SharedResourcePointer<Lv2MessageLoop::HostDriven> messageLoop;
    Zm5Processor face;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    const Lv2Ports::Layout& layout;
    const LV2UI_Write_Function write;
    const LV2UI_Controller controller;
    const LV2UI_Touch* const touch;
    std::array<juce::RangedAudioParameter*, Lv2Ports::numParameters> parameters {};
    bool applyingHostValue = false;
};

Lv2Ui& uiOf (LV2UI_Handle handle) noexcept
{
    return *static_cast<Lv2Ui*> (handle);
}

LV2UI_Handle instantiate (const LV2UI_Descriptor*,
                          const char* pluginUri,
                          const char*,
                          LV2UI_Write_Function writeFunction,
                          LV2UI_Controller controller,
                          LV2UI_Widget* widget,
                          const LV2_Feature* const* features)
{
    const auto* layout = Lv2Ports::layoutOf (pluginUri);
    void* parent = nullptr;
    void* resize = nullptr;
    void* touch = nullptr;
    const auto* missingFeature = lv2_features_query (
        features, LV2_UI__parent, &parent, true, LV2_UI__resize, &resize, false, LV2_UI__touch, &touch, false, nullptr);

    if (layout == nullptr || missingFeature != nullptr || writeFunction == nullptr)
        return nullptr;

    auto ui = std::make_unique<Lv2Ui> (*layout,
                                       writeFunction,
                                       controller,
                                       parent,
                                       static_cast<const LV2UI_Resize*> (resize),
                                       static_cast<const LV2UI_Touch*> (touch));
    *widget = ui->widget();
    return ui.release();
}

const void* extensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idle { [] (LV2UI_Handle handle)
                                             {
                                                 uiOf (handle).idle();
                                                 return 0;
                                             } };

    return std::strcmp (uri, LV2_UI__idleInterface) == 0 ? &idle : nullptr;
}

const LV2UI_Descriptor descriptor {
    ZM5_LV2_URI ":UI",
    instantiate,
    // The host hands back the UI that instantiate() gave it.
    [] (LV2UI_Handle handle) { delete &uiOf (handle); },
    [] (LV2UI_Handle handle, std::uint32_t port, std::uint32_t bufferSize, std::uint32_t format, const void* buffer)
    { uiOf (handle).portEvent (port, bufferSize, format, buffer); },
    extensionData
};
} // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (std::uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
