#pragma once

#include "WindowUtils.h"

#include <CEGUI/widgets/Spinner.h>

// The GUI library's spinner, able to be made at all: the installed library was built without
// regular expressions, and its spinner sets a pattern on its edit box while it is made. This
// one gives the edit box the client's own matcher first. Its window type is "Qor/Spinner",
// which the skin's "Skined/Spinner" maps to.
class WholeNumberSpinner : public CEGUI::Spinner {
public:
    static const CEGUI::String WidgetTypeName;

    WholeNumberSpinner(const CEGUI::String& type, const CEGUI::String& name);
    ~WholeNumberSpinner() override;

    void initialiseComponents() override;

    // Makes the window type known to the GUI, once; main thread.
    static void registerType();

private:
    TextPattern digits;
};
