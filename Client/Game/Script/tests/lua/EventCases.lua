-- Lua handlers of events, subscribed the way UI scripts do it; the test fires the events
-- and reads what the handlers left in these globals.

calls = 0
seen = {}

function countCalls(eventName, args)
    calls = calls + 1
    seen[#seen + 1] = eventName .. ":" .. tostring(args:get("n"))
    -- The handler's bag is its own: changing it changes nothing for anyone else.
    args:setInt("n", "999")
end

function failingHandler(eventName, args)
    error("boom in " .. eventName)
end

function handlerAfterFailure()
    calls = calls + 100
end

function endTheBridge(eventName, args)
    calls = calls + 1
    Event.fireEvent("Test_EndBridge", args)
end

function handlerAfterTheEnd()
    calls = calls + 1000
end

function walk(eventName, args)
    local keys = {}
    for k, v in dp_pairs(args) do
        keys[#keys + 1] = k .. "=" .. tostring(v)
    end
    walked = table.concat(keys, " ")
end

Event.subscribe("Test_Twice", "countCalls")
Event.subscribe("Test_Twice", "countCalls")
Event.subscribe("Test_Fail", "failingHandler")
Event.subscribe("Test_Fail", "handlerAfterFailure")
Event.subscribe("Test_Missing", "noSuchFunction")
Event.subscribe("Test_End", "endTheBridge")
Event.subscribe("Test_End", "handlerAfterTheEnd")
Event.subscribe("Test_Walk", "walk")

local out = DynamicPropertys()
out:setInt("id", "9007199254740993")
out:setString("name", "Ann")
Event.fireEvent("Test_ToGame", out)
