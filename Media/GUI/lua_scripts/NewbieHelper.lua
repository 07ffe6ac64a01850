-- NewbieHelper.lua: the guide for new players. The game runs it again every second in the
-- GUI's Lua state, so its globals live on from one run to the next. The windows it points
-- at belong to screens that may not stand yet: it looks for them on every run and acts only
-- once they exist and show.

NewbieGuide = NewbieGuide or {questPointed = false}

-- A window by its full name ("GameMainRoot/..."), or nil while there is none. The name is
-- walked from the GUI's root window (or its children) one part at a time (the script binding has no
-- lookup by path that answers "none").
local function childNamed(window, name)
    for i = 0, window:getChildCount() - 1 do
        local child = window:getChildAtIdx(i)
        if child:getName() == name then
            return child
        end
    end
    return nil
end

local function findWindow(path)
    local window = CEGUI.System:getSingleton():getDefaultGUIContext():getRootWindow()
    local first = true
    for name in string.gmatch(path, "[^/]+") do
        if window == nil then
            return nil
        end
        -- The name may begin with the root window itself: the main HUD is the root.
        if not (first and window:getName() == name) then
            window = childNamed(window, name)
        end
        first = false
    end
    return window
end

-- Once a session: the arrow at the quest button the first time the main screen shows it.
-- A click on the button takes the arrow away.
local questButton = "GameMainRoot/SystemControlBar/btQuestNew"
if not NewbieGuide.questPointed then
    local button = findWindow(questButton)
    if button ~= nil and button:isEffectiveVisible() then
        local args = DynamicPropertys()
        args:setString("win", questButton)
        Event.fireEvent("UI_ShowArrowHelper", args)
        NewbieGuide.questPointed = true
    end
end
