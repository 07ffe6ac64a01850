-- qorDefault.lua: the skin "qorDefault". Loads the window types, looks, images and fonts
-- of the scheme "Skined" and its animations, and makes "DroidSansFallback12" the default
-- font, whose face holds Chinese glyphs as well as Latin ones.

local schemes = CEGUI.SchemeManager:getSingleton()
if not schemes:isDefined("Skined") then
    schemes:createFromFile("Skined.scheme")
end

-- The skin's animations ("Talent": the blink of a talent that can be taken).
-- The script binding has no presence test: look through the defined animations.
local animations = CEGUI.AnimationManager:getSingleton()
local loaded = false
for i = 0, animations:getNumAnimations() - 1 do
    if animations:getAnimationAtIdx(i):getName() == "Talent" then
        loaded = true
    end
end
if not loaded then
    animations:loadAnimationsFromXML("Skined.anims", "looknfeels")
end

local context = CEGUI.System:getSingleton():getDefaultGUIContext()
context:setDefaultFont("DroidSansFallback12")
context:getMouseCursor():setDefaultImage("TaharezLook/MouseArrow")
