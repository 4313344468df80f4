// KVEX0008: delivers an event of the runtime's queue to the part it is addressed to.
#include "contracts/plugin.h"
#include "gui/event.h"
#include "gui/part.h"

// RunHandleEvent(nEvent, mp1, mp2, oXbp): runs oXbp's handler for the event; .T. when one ran.
ORB_PLUGIN_FUNCTION(RunHandleEvent) {
    static const rt::Value nil;
    auto at = [&](std::size_t i) -> const rt::Value& { return i < count ? args[i] : nil; };
    rt::gui::Event event;
    event.code = static_cast<int>(at(0).toNumber());
    event.mp1 = at(1);
    event.mp2 = at(2);
    event.source = rt::gui::partOf(at(3));
    *result = rt::Value(event.code != rt::gui::kNoEvent && event.source && rt::gui::dispatchEvent(event));
}
