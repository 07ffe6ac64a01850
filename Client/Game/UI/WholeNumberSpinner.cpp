/*
 * Gives CEGUI a spinner whose edit box is checked by the validator `digits`; registerType must run
 * before a window of this type is created.
 */
#include "WholeNumberSpinner.h"

#include <CEGUI/TplWindowFactory.h>
#include <CEGUI/WindowFactoryManager.h>
#include <CEGUI/widgets/Editbox.h>

const CEGUI::String WholeNumberSpinner::WidgetTypeName("Qor/Spinner");

WholeNumberSpinner::WholeNumberSpinner(const CEGUI::String& type, const CEGUI::String& name)
    : CEGUI::Spinner(type, name)
{
}

WholeNumberSpinner::~WholeNumberSpinner()
{
    // The edit box may outlive this window in the GUI's pool of dead windows.
    if (isChild(EditboxName)) {
        // The box holds a bare pointer to `digits`, so it is taken back while both exist.
        getEditbox()->setValidator(nullptr);
    }
}

void WholeNumberSpinner::initialiseComponents()
{
    getEditbox()->setValidator(&digits);
    CEGUI::Spinner::initialiseComponents();
}

void WholeNumberSpinner::registerType()
{
    CEGUI::WindowFactoryManager& factories = CEGUI::WindowFactoryManager::getSingleton();
    // Repeated calls change nothing.
    if (!factories.isFactoryPresent(WidgetTypeName)) {
        CEGUI::WindowFactoryManager::addFactory<CEGUI::TplWindowFactory<WholeNumberSpinner>>();
    }
}
