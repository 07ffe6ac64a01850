// NOT BUILT YET: placeholder definitions so the library links while its parts are written.
#include "BattleRecord.h"

void BattleRecord::recordReport(const DynamicProperty&) {}
std::string BattleRecord::buildLine(const DynamicProperty&) const { return std::string(); }
void BattleRecord::writeLog(std::string) {}
