-- qorDefault.lua: the skin "qorDefault". Loads the window types, looks and fonts of the
-- scheme "Skined" and makes "DroidSansFallback12" the default font, whose face holds
-- Chinese glyphs as well as Latin ones.

local schemes = CEGUI.SchemeManager:getSingleton()
if not schemes:isDefined("Skined") then
    schemes:createFromFile("Skined.scheme")
end

local context = CEGUI.System:getSingleton():getDefaultGUIContext()
context:setDefaultFont("DroidSansFallback12")
context:getMouseCursor():setDefaultImage("TaharezLook/MouseArrow")
