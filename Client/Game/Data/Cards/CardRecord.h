#pragma once

#include <string>

// One tactics card as the client knows it: a card of the server's catalogue, or a battle
// skill made into an action card.
struct CardRecord {
    std::string ID;
    std::string Name;
    // A CEGUI image name.
    std::string Icon;
    // The text the card setting dialog shows, with the card's parameter elements in it.
    std::string Setting;
    // "Condition" or "Action" for the cards the descriptions tell apart.
    std::string Type;
    // "Skill" marks the skill template card.
    std::string Class;
    // The description: Pre, then Mid with the parameter marks "%p1", "%p2", ..., then End.
    std::string LogicDescPre;
    std::string LogicDescMid;
    std::string LogicDescEnd;
    // "Card" for a card of the catalogue, "Skill" for a skill's card.
    std::string Kind;
};
