// NOT BUILT YET: placeholder definitions so the library links while its parts are written.
#include "BattleReportUI.h"

// Defines the layout name and empty bodies for the window's methods: show, hide and the setters
// change nothing, isVisible returns false, and getRootWindow keeps returning the null pointer set
// in the header, so callers must test it before use.
const char* const BattleReportUI::kLayout = "BattleReport.layout";
BattleReportUI::BattleReportUI() {}
BattleReportUI::~BattleReportUI() = default;
void BattleReportUI::show() {}
void BattleReportUI::hide() {}
bool BattleReportUI::isVisible() const { return false; }
void BattleReportUI::setBattleName(const std::string&) {}
void BattleReportUI::setItemText(const std::string&) {}
void BattleReportUI::setExpText(const std::string&) {}
void BattleReportUI::setBattleStatText(const std::string&) {}
void BattleReportUI::setSkillDataText(const std::string&) {}
void BattleReportUI::setResultColours(const std::string&) {}
void BattleReportUI::setResultText(const std::string&) {}
void BattleReportUI::setRewardState(double) {}
