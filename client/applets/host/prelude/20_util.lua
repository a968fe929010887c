-- util: helpers for lists of tables (the zevra snapshots), times, sizes and text, and geo.me().
-- No result depends on the order in which a table's keys are visited.
local util = util
local type, tostring, floor = type, tostring, math.floor
local fmt = string.format

-- Raises at the caller of the util function: level 3 when called from it, 4 from a check below.
local function bad(fn, n, want, v, level)
  error(fmt("util.%s: argument %d must be %s (got %s)", fn, n, want, type(v)), level or 3)
end

local function need_list(fn, n, v)
  if type(v) ~= "table" then bad(fn, n, "a list", v, 4) end
end

-- A field name or a function, as a function of the item.
local function getter(fn, n, k)
  local t = type(k)
  if t == "function" then return k end
  if t == "string" or t == "number" then
    return function(item)
      if type(item) == "table" then return item[k] end
      return nil
    end
  end
  bad(fn, n, "a field name or a function", k, 4)
end

-- A function, or a table of fields every one of which must be equal.
local function tester(fn, n, test)
  local t = type(test)
  if t == "function" then return test end
  if t == "table" then
    return function(item)
      if type(item) ~= "table" then return false end
      for k, v in pairs(test) do
        if item[k] ~= v then return false end
      end
      return true
    end
  end
  bad(fn, n, "a function or a table of fields", test, 4)
end

local type_rank = { number = 1, string = 2, boolean = 3 }

-- The fixed order: numbers, strings, booleans, other types by name; nil after everything.
local function before(a, b)
  if a == nil then return false end
  if b == nil then return true end
  local ta, tb = type(a), type(b)
  if ta ~= tb then
    local ra, rb = type_rank[ta] or 4, type_rank[tb] or 4
    if ra ~= rb then return ra < rb end
    return ta < tb
  end
  if ta == "number" or ta == "string" then return a < b end
  if ta == "boolean" then return (not a) and b end
  return false
end

-- A stable sort of items by values (equal values keep list order).
local function stable_sort(items, vals, desc)
  local idx = {}
  for i = 1, #items do idx[i] = i end
  table.sort(idx, function(i, j)
    local a, b = vals[i], vals[j]
    if a == nil or b == nil then
      if a == nil and b == nil then return i < j end
      return b == nil
    end
    if desc then
      if before(b, a) then return true end
      if before(a, b) then return false end
    else
      if before(a, b) then return true end
      if before(b, a) then return false end
    end
    return i < j
  end)
  local out = {}
  for i = 1, #idx do out[i] = items[idx[i]] end
  return out
end

function util.sort_by(list, key, desc)
  need_list("sort_by", 1, list)
  local get = getter("sort_by", 2, key)
  local vals = {}
  for i = 1, #list do vals[i] = get(list[i]) end
  return stable_sort(list, vals, desc)
end

function util.filter(list, test)
  need_list("filter", 1, list)
  local ok = tester("filter", 2, test)
  local out = {}
  for i = 1, #list do
    if ok(list[i]) then out[#out + 1] = list[i] end
  end
  return out
end

function util.map(list, key)
  need_list("map", 1, list)
  local get = getter("map", 2, key)
  local out = {}
  for i = 1, #list do out[i] = get(list[i]) end
  return out
end

function util.find(list, test)
  need_list("find", 1, list)
  local ok = tester("find", 2, test)
  for i = 1, #list do
    if ok(list[i]) then return list[i], i end
  end
  return nil
end

function util.group_by(list, key)
  need_list("group_by", 1, list)
  local get = getter("group_by", 2, key)
  local out = {}
  for i = 1, #list do
    local v = get(list[i])
    if v ~= nil then
      local g = out[v]
      if not g then
        g = {}
        out[v] = g
      end
      g[#g + 1] = list[i]
    end
  end
  return out
end

function util.index_by(list, key)
  need_list("index_by", 1, list)
  local get = getter("index_by", 2, key)
  local out = {}
  for i = 1, #list do
    local v = get(list[i])
    if v ~= nil then out[v] = list[i] end
  end
  return out
end

function util.count(list, test)
  need_list("count", 1, list)
  if test == nil then return #list end
  local ok = tester("count", 2, test)
  local n = 0
  for i = 1, #list do
    if ok(list[i]) then n = n + 1 end
  end
  return n
end

function util.keys(t)
  if type(t) ~= "table" then bad("keys", 1, "a table", t) end
  local out = {}
  for k in pairs(t) do out[#out + 1] = k end
  table.sort(out, before)
  return out
end

function util.sum(list, key)
  need_list("sum", 1, list)
  local get = key ~= nil and getter("sum", 2, key) or function(item) return item end
  local total = 0
  for i = 1, #list do
    local v = get(list[i])
    if type(v) == "number" then total = total + v end
  end
  return total
end

local function extreme(fn, list, key, larger)
  need_list(fn, 1, list)
  local get = key ~= nil and getter(fn, 2, key) or function(item) return item end
  local best, best_v
  for i = 1, #list do
    local v = get(list[i])
    if v ~= nil then
      if best_v == nil or (larger and before(best_v, v)) or (not larger and before(v, best_v)) then
        best, best_v = list[i], v
      end
    end
  end
  return best, best_v
end

function util.max_by(list, key) return extreme("max_by", list, key, true) end

function util.min_by(list, key) return extreme("min_by", list, key, false) end

function util.take(list, n)
  need_list("take", 1, list)
  if type(n) ~= "number" then bad("take", 2, "a number", n) end
  local out = {}
  local m = #list
  if n < m then m = floor(n) end
  for i = 1, m do out[i] = list[i] end
  return out
end

function util.reverse(list)
  need_list("reverse", 1, list)
  local out, n = {}, #list
  for i = 1, n do out[i] = list[n + 1 - i] end
  return out
end

function util.round(x, digits)
  if type(x) ~= "number" then bad("round", 1, "a number", x) end
  if digits ~= nil and type(digits) ~= "number" then bad("round", 2, "a number", digits) end
  if digits == nil or digits == 0 then return floor(x + 0.5) end
  local m = 10 ^ digits
  return floor(x * m + 0.5) / m
end

function util.clamp(x, lo, hi)
  if type(x) ~= "number" then bad("clamp", 1, "a number", x) end
  if x < lo then return lo end
  if x > hi then return hi end
  return x
end

local function now_ms()
  local z = rawget(_G, "zevra")
  if type(z) == "table" and type(z.time_ms) == "function" then return z.time_ms() end
  return os.time() * 1000
end

function util.ago(ms, now)
  if type(ms) ~= "number" then bad("ago", 1, "a time in ms", ms) end
  if now ~= nil and type(now) ~= "number" then bad("ago", 2, "a time in ms", now) end
  now = now or now_ms()
  local d = (now - ms) / 1000
  if not (d > -1e12 and d < 1e12) then return "?" end
  local future = d < 0
  if future then d = -d end
  if d < 5 then return "just now" end
  local n, unit
  if d < 60 then
    n, unit = floor(d), "sec"
  elseif d < 3600 then
    n, unit = floor(d / 60), "min"
  elseif d < 86400 then
    n, unit = floor(d / 3600), "hour"
  else
    n, unit = floor(d / 86400), "day"
  end
  local s = (unit == "hour" or unit == "day") and n ~= 1 and "s" or ""
  local text = fmt("%.0f %s%s", n, unit, s)
  if future then return "in " .. text end
  return text .. " ago"
end

local byte_units = { "KB", "MB", "GB", "TB" }

function util.bytes(n)
  if type(n) ~= "number" then bad("bytes", 1, "a number", n) end
  if n ~= n then return "? B" end
  if n < 1024 then return fmt("%.0f B", floor(n)) end
  local v, u = n / 1024, 1
  while v >= 1024 and u < #byte_units do
    v, u = v / 1024, u + 1
  end
  if v >= 100 then return fmt("%.0f %s", floor(v + 0.5), byte_units[u]) end
  return fmt("%.1f %s", v, byte_units[u])
end

function util.clock(ms, seconds)
  if type(ms) ~= "number" then bad("clock", 1, "a time in ms", ms) end
  if not (ms > -1e15 and ms < 1e15) then return seconds and "--:--:--" or "--:--" end
  local ui = rawget(_G, "ui")
  if type(ui) == "table" and type(ui.clock_text) == "function" then return ui.clock_text(ms, seconds) end
  return os.date(seconds and "%H:%M:%S" or "%H:%M", floor(ms / 1000))
end

function util.split(s, sep)
  if type(s) ~= "string" then bad("split", 1, "a string", s) end
  if type(sep) ~= "string" or sep == "" then bad("split", 2, "a non-empty string", sep) end
  local out, at = {}, 1
  while true do
    local i, j = string.find(s, sep, at, true)
    if not i then break end
    out[#out + 1] = string.sub(s, at, i - 1)
    at = j + 1
  end
  out[#out + 1] = string.sub(s, at)
  return out
end

function util.trim(s)
  if type(s) ~= "string" then bad("trim", 1, "a string", s) end
  return (string.match(s, "^%s*(.-)%s*$"))
end

function util.starts_with(s, prefix)
  if type(s) ~= "string" then bad("starts_with", 1, "a string", s) end
  if type(prefix) ~= "string" then bad("starts_with", 2, "a string", prefix) end
  return string.sub(s, 1, #prefix) == prefix
end

function util.ends_with(s, suffix)
  if type(s) ~= "string" then bad("ends_with", 1, "a string", s) end
  if type(suffix) ~= "string" then bad("ends_with", 2, "a string", suffix) end
  return suffix == "" or string.sub(s, -#suffix) == suffix
end

function util.pad(s, n, align)
  s = tostring(s)
  if type(n) ~= "number" then bad("pad", 2, "a number", n) end
  local len = utf8.len(s) or #s
  local want = floor(n)
  if len >= want then return s end
  local fill = string.rep(" ", want - len)
  if align == "right" then return fill .. s end
  return s .. fill
end

if type(rawget(_G, "geo")) == "table" then
  -- This station's latitude and longitude, or nil without a position or the zevra library.
  function geo.me()
    local z = rawget(_G, "zevra")
    if type(z) ~= "table" or type(z.me) ~= "function" then return nil end
    local me = z.me()
    if type(me) ~= "table" or not me.has_position then return nil end
    return me.lat, me.lon
  end
end
