#include "BattleController.h"

#include "MessageFields.h"
#include "SceneNeighbours.h"

void BattleController::init(const DynamicProperty&)
{
    subscribeEvent("Logic_EntityClicked", &BattleController::onEntityClicked);
    DynamicProperty layout;
    layout.set("Type", PropertyValue("Battle"));
    for (const char* event : {"UI_checkGuideShow", "UI_MiniMapUIPos", "UI_ChangeExpBarUIPos"}) {
        fire(event, layout);
    }
    DynamicProperty hide;
    hide.set("ForceClose", PropertyValue(1));
    fire("UI_HideCharState", hide);
}

int BattleController::onEntityClicked(const std::string& name, const DynamicProperty& args)
{
    return guarded(name, args, [&] {
        using MessageFields::Int;
        if (!MessageFields::accept(name, args, {{"button", Int}, {"EntityID", Int}})) {
            return;
        }
        if (args.get("button").getInteger() != 0) {
            return;
        }
        const SceneNeighbours& neighbours = sceneNeighbours();
        SceneNeighbours::Entity entity;
        if (neighbours.battleEntity && neighbours.battleEntity(args.get("EntityID").getInteger(), entity) &&
            entity.properties) {
            fire("UI_SetCharState", *entity.properties);
        }
    });
}
