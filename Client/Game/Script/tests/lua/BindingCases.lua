-- Every method and global of the client's Lua API. Each case returns its result as text
-- (or raises); the runner compares it with what is wanted and leaves the outcome of each
-- case in the global table "results" for the test to read.

local cases = {}

-- want: the exact text, or a table {prefix = ..., contains = {...}}.
local function case(name, want, fn)
    cases[#cases + 1] = {name = name, want = want, fn = fn}
end

local function bag(entries)
    local b = DynamicPropertys()
    for _, e in ipairs(entries) do
        if e[2] == "int" then
            b:setInt(e[1], e[3])
        elseif e[2] == "flt" then
            b:setDouble(e[1], e[3])
        else
            b:setString(e[1], e[3])
        end
    end
    return b
end

local function usage(kind, name, text)
    return {contains = {"assert fail: " .. kind .. " `" .. name .. "' (" .. text .. ")"}}
end

-- Integers keep every digit, whatever their size.
case("setInt above 2^53 reads back with its digits", "9007199254740993", function()
    local b = DynamicPropertys()
    b:setInt("k", "9007199254740993")
    return b:get("k")
end)
case("setInt's value is an int", "int", function()
    local b = DynamicPropertys()
    b:setInt("k", "9007199254740993")
    return b:type("k")
end)
case("setInt at the 64-bit ends", "-9223372036854775808 9223372036854775807", function()
    local b = bag({{"lo", "int", "-9223372036854775808"}, {"hi", "int", "9223372036854775807"}})
    return b:get("lo") .. " " .. b:get("hi")
end)
case("setInt takes a Lua number as its text", "42", function()
    local b = DynamicPropertys()
    b:setInt("k", 42)
    return b:get("k")
end)
case("setInt of 5.5 is a bad cast", {prefix = "error: dp:setInt exception: bad cast"}, function()
    DynamicPropertys():setInt("k", 5.5)
end)
case("setInt beyond 64 bits is a bad cast", {prefix = "error: dp:setInt exception: bad cast"}, function()
    DynamicPropertys():setInt("k", "9223372036854775808")
end)
case("setInt of an equal number keeps the number; another value makes it an int", "number int", function()
    local b = DynamicPropertys()
    b:setDouble("k", 1)
    b:setInt("k", "1")
    local first = b:type("k")
    b:setInt("k", "2")
    return first .. " " .. b:type("k")
end)
case("setDouble reads back as a number", "0.25 number", function()
    local b = DynamicPropertys()
    b:setDouble("k", 0.25)
    return tostring(b:get("k")) .. " " .. type(b:get("k"))
end)
case("a value of another type replaces the old one", "number string", function()
    local b = bag({{"k", "str", "x"}, {"n", "int", "1"}})
    b:setDouble("k", 2)
    b:setString("n", "y")
    return b:type("k") .. " " .. b:type("n")
end)
case("get of a missing key", {prefix = "error: dp:get exception: ", contains = {"Key not exist."}}, function()
    return DynamicPropertys():get("missing")
end)
case("type of a missing key", "empty", function()
    return DynamicPropertys():type("missing")
end)
case("remove and isExist", "true false 1", function()
    local b = bag({{"a", "int", "1"}, {"b", "int", "2"}})
    local before = b:isExist("a")
    b:remove("a")
    b:remove("never there")
    return tostring(before) .. " " .. tostring(b:isExist("a")) .. " " .. b:size()
end)
case("size", "0 3", function()
    return DynamicPropertys():size() .. " " .. bag({{"a", "int", "1"}, {"b", "flt", 2}, {"c", "str", ""}}):size()
end)
case("next walks in key order and ends with nil", "a=1 b=x nil nil nil", function()
    local b = bag({{"b", "str", "x"}, {"a", "int", "1"}})
    local k1, v1 = b:next()
    local k2, v2 = b:next(k1)
    return k1 .. "=" .. v1 .. " " .. k2 .. "=" .. v2 .. " " .. tostring(b:next(k2)) .. " " ..
        tostring(b:next("not there")) .. " " .. tostring(DynamicPropertys():next())
end)
case("dp_pairs visits the keys in byte order", "10,9,B,a,b,\195\169", function()
    local b = bag({{"b", "int", "1"}, {"a", "int", "2"}, {"B", "int", "3"}, {"10", "int", "4"},
        {"9", "int", "5"}, {"\195\169", "int", "6"}})
    local keys = {}
    for k in dp_pairs(b) do
        keys[#keys + 1] = k
    end
    return table.concat(keys, ",")
end)
case("dp_pairs gives every value as get does", "a=5 f=0.5 s=x", function()
    local parts = {}
    for k, v in dp_pairs(bag({{"s", "str", "x"}, {"f", "flt", 0.5}, {"a", "int", "5"}})) do
        parts[#parts + 1] = k .. "=" .. tostring(v)
    end
    return table.concat(parts, " ")
end)
case("marshaling is the text form", "DP:a|5|int:5|", function()
    return bag({{"a", "int", "5"}}):marshaling()
end)
case("marshaling2HumanRead is the readable dump", 'a = 5; \ns = "x"; \n', function()
    return bag({{"a", "int", "5"}, {"s", "str", "x"}}):marshaling2HumanRead()
end)
case("the binary form builds an equal bag", "DP:a|5|int:5|f|7|flt:0.5|s|8|str:eAB5|", function()
    local bytes = bag({{"a", "int", "5"}, {"f", "flt", 0.5}, {"s", "str", "x\0y"}}):marshalingByteArray()
    return DynamicPropertys(bytes):marshaling()
end)
case("unmarshaling reads the text form into an empty bag", "5", function()
    local b = DynamicPropertys()
    b:unmarshaling("DP:a|5|int:5|")
    return b:get("a")
end)
case("unmarshaling into a bag that is not empty", {prefix = "error: dp:unmarshaling exception: ",
    contains = {"mPropertys.empty()"}}, function()
    bag({{"a", "int", "1"}}):unmarshaling("DP:a|5|int:5|")
end)
case("unmarshalingByteArray reads the binary form", "x", function()
    local b = DynamicPropertys()
    b:unmarshalingByteArray(bag({{"s", "str", "x"}}):marshalingByteArray())
    return b:get("s")
end)
case("unmarshalingByteArray of no bytes", {prefix = "error: dp:unmarshaling exception: "}, function()
    DynamicPropertys():unmarshalingByteArray("")
end)
case("a constructor given bytes that are no bag", {prefix = "error: ", contains = {"failed assertion"}},
    function()
        DynamicPropertys("not a bag")
    end)
case("tostring shows each entry, strings up to their first NUL", "Key: a,\tValue: int:5\nKey: s,\tValue: x\n",
    function()
        return tostring(bag({{"a", "int", "5"}, {"s", "str", "x\0y"}}))
    end)
case("collected bags go quietly", "done", function()
    for i = 1, 200 do
        bag({{"i", "int", i}})
    end
    collectgarbage("collect")
    return "done"
end)

-- The checks of the arguments, in their order.
case("setInt with only a key", usage("method", "setInt",
    "void DynamicPropertys:setInt(string key, string(bigint) vaule) Request 2 param and use ':'  "), function()
    DynamicPropertys():setInt("k")
end)
local usages = {
    {"setInt", "void DynamicPropertys:setInt(string key, string(bigint) vaule) Request 2 param and use ':'  "},
    {"setDouble", "void DynamicPropertys:setDouble(string key, double vaule) Request 2 param and use ':'  "},
    {"setString", "void DynamicPropertys:setString(string key, string vaule) Request 2 param and use ':'  "},
    {"get", "any DynamicPropertys:get(string key) Request 1 param and use ':'  "},
    {"remove", "void DynamicPropertys:remove(string key) Request 1 param and use ':'  "},
    {"isExist", "bool DynamicPropertys:isExist(string key) Request 1 param and use ':'  "},
    {"marshaling", "string DynamicPropertys:marshaling(void) Request use ':' to call"},
    {"marshaling2HumanRead", "string DynamicPropertys:dp_marshaling2HumanRead(void) Request use ':' to call"},
    {"marshalingByteArray", "string DynamicPropertys:marshalingByteArray(void) Request use ':' to call"},
    {"unmarshaling", "void DynamicPropertys:unmarshaling(string data) Request 1 param and use ':'  "},
    {"unmarshalingByteArray", "void DynamicPropertys:unmarshalingByteArray(string data) Request 1 param and use ':'  "},
    {"type", "string DynamicPropertys:type(string key) Request 1 param and use ':'  "},
    {"size", "string DynamicPropertys:size(void) Request 0 param and use ':'  "},
    {"next", "string DynamicPropertys:next(opt string key) Request 0 param and use ':'  "},
}
for _, u in ipairs(usages) do
    -- Called with "." and nothing: one argument short even for the methods without one.
    local call = loadstring("return function(b) b." .. u[1] .. "() end")()
    case(u[1] .. " called with '.'", usage("field", u[1], u[2]), function()
        call(DynamicPropertys())
    end)
end
case("dp_pairs without a bag", usage("global", "dp_pairs", "string dp_pairs(DynamicPropertys dp) Request 1 param  "),
    function()
        dp_pairs()
    end)
case("isSelfChar with one argument", usage("global", "isSelfChar",
    "string isSelfChar(string key, DynamicPropertys dp) Request 2 param  "), function()
    isSelfChar("id")
end)
case("Event.subscribe with one argument", usage("field", "subscribe",
    "void Event.subscribe(string eventName, string callback) Request 2 param."), function()
    Event.subscribe("Test_Event")
end)
case("Event.fireEvent with one argument", usage("field", "fireEvent",
    "string Event.fireEvent(string eventName, DynamicPropertys dp) Request 2 param  "), function()
    Event.fireEvent("Test_Event")
end)
case("Event.isQuestExists without a quest", usage("field", "isQuestExists",
    "bool, bool Event.isQuestExists(string eventName) Request 1 param."), function()
    Event.isQuestExists()
end)
case("a method on something that is not a bag",
    {contains = {"bad argument #1 to 'get' (DynamicPropertys metatable expected, got table)"}}, function()
        DynamicPropertys().get({}, "k")
    end)
case("a bag argument that is not a bag",
    {contains = {"bad argument #2 to 'fireEvent' (DynamicPropertys metatable expected, got string)"}}, function()
        Event.fireEvent("Test_Event", "not a bag")
    end)
-- A method call does not count the bag among the arguments it names.
case("a key that is not a string", {contains = {"bad argument #1 to 'get' (string expected, got table)"}},
    function()
        DynamicPropertys():get({})
    end)
case("a bag that the collector has taken", {contains = {"not a DynamicPropertys"}}, function()
    local b = DynamicPropertys()
    bagCollector(b)
    return b:size()
end)
-- Nothing of a bag reaches its metatable, where a "__gc" would be a finalizer that the
-- collector runs with the count hook off.
case("a bag's metatable is out of reach", "false nil nil", function()
    local b = DynamicPropertys()
    return tostring(getmetatable(b)) .. " " .. tostring(b.__index) .. " " .. tostring(b.__gc)
end)
case("the collector takes only bags", "ok", function()
    bagCollector({})
    -- A userdata of another kind (the state has no newproxy).
    bagCollector(CEGUI.System:getSingleton())
    return "ok"
end)

-- Globals.
case("isSelfChar: no record is the player's own while the game has no role", "false", function()
    return tostring(isSelfChar("id", bag({{"id", "int", "7"}})))
end)
case("isSelfChar of a record without the key", {prefix = "error: ", contains = {"Key not exist."}}, function()
    isSelfChar("id", DynamicPropertys())
end)
case("Event.isQuestExists of an unknown quest", "false false", function()
    local known, finished = Event.isQuestExists("Unknown quest")
    return tostring(known) .. " " .. tostring(finished)
end)
case("Event.isQuestExists of the quest table's quests", "true true true false", function()
    local a, b = Event.isQuestExists("Done quest")
    local c, d = Event.isQuestExists("Open quest")
    return tostring(a) .. " " .. tostring(b) .. " " .. tostring(c) .. " " .. tostring(d)
end)

-- The runner.
local function matches(got, want)
    if type(want) == "string" then
        return got == want
    end
    if want.prefix and got:sub(1, #want.prefix) ~= want.prefix then
        return false
    end
    for _, part in ipairs(want.contains or {}) do
        if not got:find(part, 1, true) then
            return false
        end
    end
    return true
end

local function describe(want)
    if type(want) == "string" then
        return want
    end
    return "prefix [" .. (want.prefix or "") .. "] containing [" .. table.concat(want.contains or {}, "] [") .. "]"
end

results = {}
for i, c in ipairs(cases) do
    local ok, value = pcall(c.fn)
    local got = ok and tostring(value) or ("error: " .. tostring(value))
    results[i] = {name = c.name, ok = matches(got, c.want), got = got, want = describe(c.want)}
end
