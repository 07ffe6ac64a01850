#pragma once

// What every benchmark of the game's screens stands on: the engine with the game window
// and the GUI on the real skin, the English texts, the event bus and an empty sheet as the
// GUI's root with the skin's default font. A benchmark's own world derives from it and adds
// its screens.

#include "EngineTestSupport.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "LocalizedText.h"

#include <CEGUI/CEGUI.h>

#include <memory>

struct GuiBenchWorld {
    GuiBenchWorld(int width, int height) : f(true, width, height)
    {
        languages = std::make_unique<LanguageTable>(Kest::AString(QOR_INSTALL_ROOT "/"));
        languages->setLanguage("ENG");
        events = std::make_unique<EventManager>();
        sheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Sheet");
        Kest::GUICompat::context().setRootWindow(sheet);
        Kest::GUICompat::context().setDefaultFont("DroidSansFallback12");
    }

    EngineTest::EngineFixture f;
    std::unique_ptr<LanguageTable> languages;
    std::unique_ptr<EventManager> events;
    CEGUI::Window* sheet = nullptr;
};
