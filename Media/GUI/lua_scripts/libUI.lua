-- libUI.lua: the game's own helpers for UI scripts. The game runs it once the player has
-- entered the world, after the client's Lua API (DynamicPropertys, dp_pairs, Event,
-- isSelfChar) is in place, so every UI script that runs later can use it.

libUI = {}

-- The entries of a bag as a Lua table. Integers stay decimal text, as get gives them, so
-- none loses digits.
function libUI.toTable(dp)
    local t = {}
    for k, v in dp_pairs(dp) do
        t[k] = v
    end
    return t
end

-- A bag of a Lua table's entries: strings as strings, numbers as doubles, and the
-- decimal texts of libUI.int(...) as integers.
function libUI.toBag(t)
    local dp = DynamicPropertys()
    for k, v in pairs(t) do
        if type(v) == "number" then
            dp:setDouble(tostring(k), v)
        elseif type(v) == "table" and v.int then
            dp:setInt(tostring(k), v.int)
        else
            dp:setString(tostring(k), tostring(v))
        end
    end
    return dp
end

-- Marks a decimal text (or number) as an integer for libUI.toBag.
function libUI.int(value)
    return {int = tostring(value)}
end
