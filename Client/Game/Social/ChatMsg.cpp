#include "ChatMsg.h"

std::string chatChannelEvent(const std::string& roomClass, const std::string& roomId) {
    if (roomClass == "Map") return "LOGIC_SceneRoomMsg";
    if (roomClass == "Team") return "LOGIC_PartyRoomMsg";
    if (roomClass == "Army") return "LOGIC_ArmyRoomMsg";
    if (roomClass == "Union") return "LOGIC_UnionRoomMsg";
    if (roomClass == "PrivateRoom") return "LOGIC_PrivateRoomMsg_" + roomId;
    return std::string();
}
