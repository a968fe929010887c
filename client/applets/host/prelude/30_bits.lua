-- bits: packing message bodies into as few bits as they need. Values go most significant bit
-- first, each byte filled from its top bit, the last byte filled out with zeros; every station
-- must read these bytes alike. Packing a value that does not fit is the author's error and
-- raises; unpacking another station's bytes never raises: it gives nil and the reason.
local type, tostring, floor, tointeger = type, tostring, math.floor, math.tointeger
local fmt, char, byte = string.format, string.char, string.byte

local bits = {}

-- The number of bits for a whole number 0..span.
local function width(span)
  local w = 0
  while span > 0 do
    w = w + 1
    span = span >> 1
  end
  return w
end
bits.width = width

bits.CALLSIGN = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/-"

local function shown(v)
  if type(v) == "number" or type(v) == "boolean" then return tostring(v) end
  if type(v) == "string" then return "'" .. v .. "'" end
  return type(v)
end

-- ---- writer ------------------------------------------------------------------------------------

local Writer = {}
Writer.__index = Writer

local function put(w, n, v)
  for i = n - 1, 0, -1 do
    w.acc = (w.acc << 1) | ((v >> i) & 1)
    w.nacc = w.nacc + 1
    if w.nacc == 8 then
      w.out[#w.out + 1] = char(w.acc)
      w.acc, w.nacc = 0, 0
    end
  end
  w.total = w.total + n
end

local function put_varint(w, v)
  repeat
    local group = v & 15
    v = v >> 4
    put(w, 1, v > 0 and 1 or 0)
    put(w, 4, group)
  until v == 0
end

local function put_bytes(w, s)
  if w.nacc == 0 then
    w.out[#w.out + 1] = s
    w.total = w.total + 8 * #s
    return
  end
  for i = 1, #s do put(w, 8, byte(s, i)) end
end

-- Whole-number checks of the writer, called from its methods: they raise at the method's caller.
local function whole(v, what)
  local i = type(v) == "number" and tointeger(v)
  if not i then error("bits: " .. what .. " must be a whole number (got " .. shown(v) .. ")", 3) end
  return i
end

local function nbits(n)
  local i = type(n) == "number" and tointeger(n)
  if not i then error("bits: the number of bits must be a whole number (got " .. shown(n) .. ")", 3) end
  if i < 1 or i > 32 then error("bits: from 1 to 32 bits a value (got " .. i .. ")", 3) end
  return i
end

function Writer:uint(n, v)
  n = nbits(n)
  v = whole(v, "the value")
  local top = (1 << n) - 1
  if v < 0 or v > top then error(fmt("bits: %d does not fit in %d bits (0 to %d)", v, n, top), 2) end
  put(self, n, v)
  return self
end

function Writer:int(n, v)
  n = nbits(n)
  v = whole(v, "the value")
  local lo, hi = -(1 << (n - 1)), (1 << (n - 1)) - 1
  if v < lo or v > hi then error(fmt("bits: %d does not fit in %d signed bits (%d to %d)", v, n, lo, hi), 2) end
  put(self, n, v & ((1 << n) - 1))
  return self
end

function Writer:bool(v)
  put(self, 1, v and 1 or 0)
  return self
end

function Writer:range(lo, hi, v)
  lo, hi, v = whole(lo, "the value"), whole(hi, "the value"), whole(v, "the value")
  local n = width(hi - lo)
  if hi < lo or n > 32 then error("bits: a range wider than 32 bits; split it, or use varint", 2) end
  if v < lo or v > hi then error(fmt("bits: %d is outside %d to %d", v, lo, hi), 2) end
  put(self, n, v - lo)
  return self
end

function Writer:varint(v)
  local i = type(v) == "number" and tointeger(v)
  if not i or i < 0 then error("bits: varint is for whole numbers 0 or more (got " .. shown(v) .. ")", 2) end
  put_varint(self, i)
  return self
end

function Writer:text(s, max)
  max = max or 255
  if type(s) ~= "string" then error("bits: text must be a string (got " .. type(s) .. ")", 2) end
  if #s > max then error(fmt("bits: text of %d bytes is longer than its %d", #s, max), 2) end
  put(self, width(max), #s)
  put_bytes(self, s)
  return self
end

function Writer:chars(s, max, alphabet)
  if type(s) ~= "string" then error("bits: chars must be a string (got " .. type(s) .. ")", 2) end
  if type(alphabet) ~= "string" or #alphabet < 2 then error("bits: chars needs its alphabet, like bits.CALLSIGN", 2) end
  if #s > max then error(fmt("bits: %d letters is longer than its %d", #s, max), 2) end
  local n = width(#alphabet - 1)
  put(self, width(max), #s)
  for i = 1, #s do
    local at = string.find(alphabet, string.sub(s, i, i), 1, true)
    if not at then error(fmt("bits: '%s' is not in the alphabet", string.sub(s, i, i)), 2) end
    put(self, n, at - 1)
  end
  return self
end

function Writer:rest(s)
  if type(s) ~= "string" then error("bits: rest must be a string (got " .. type(s) .. ")", 2) end
  put_bytes(self, s)
  return self
end

function Writer:bits() return self.total end

function Writer:finish()
  local out = table.concat(self.out)
  if self.nacc > 0 then out = out .. char(self.acc << (8 - self.nacc)) end
  return out
end

function bits.writer()
  return setmetatable({ out = {}, acc = 0, nacc = 0, total = 0, is_writer = true }, Writer)
end

-- ---- reader ------------------------------------------------------------------------------------

local Reader = {}
Reader.__index = Reader

local function outside(r, what)
  if not r.why then r.why = "a value outside its field (" .. what .. "): a damaged message, or another version of the applet" end
  return nil
end

local function take(r, n)
  if r.why then return nil end
  if r.pos + n > r.total then
    r.why = "the message ended early"
    return nil
  end
  local v = 0
  for _ = 1, n do
    local b = byte(r.bytes, (r.pos >> 3) + 1)
    v = (v << 1) | ((b >> (7 - (r.pos & 7))) & 1)
    r.pos = r.pos + 1
  end
  return v
end

local function take_varint(r)
  local v, shift = 0, 0
  while true do
    local more = take(r, 1)
    local group = take(r, 4)
    if not group then return nil end
    if shift > 60 or (shift == 60 and group >= 8) then return outside(r, "varint") end
    v = v | (group << shift)
    shift = shift + 4
    if more == 0 then return v end
  end
end

local function take_bytes(r, n)
  if r.why then return nil end
  if r.pos + 8 * n > r.total then
    r.why = "the message ended early"
    return nil
  end
  if r.pos & 7 == 0 then
    local at = (r.pos >> 3) + 1
    r.pos = r.pos + 8 * n
    return string.sub(r.bytes, at, at + n - 1)
  end
  local out = {}
  for i = 1, n do out[i] = char(take(r, 8)) end
  return table.concat(out)
end

local function rnbits(n)
  local i = type(n) == "number" and tointeger(n)
  if not i then error("bits: the number of bits must be a whole number (got " .. shown(n) .. ")", 3) end
  if i < 1 or i > 32 then error("bits: from 1 to 32 bits a value (got " .. i .. ")", 3) end
  return i
end

function Reader:uint(n) return take(self, rnbits(n)) end

function Reader:int(n)
  n = rnbits(n)
  local v = take(self, n)
  if v and v >= (1 << (n - 1)) then v = v - (1 << n) end
  return v
end

function Reader:bool()
  local v = take(self, 1)
  if v == nil then return nil end
  return v == 1
end

local function read_range(r, lo, hi)
  local v = take(r, width(hi - lo))
  if v == nil then return nil end
  if lo + v > hi then return outside(r, lo .. " to " .. hi) end
  return lo + v
end

function Reader:range(lo, hi) return read_range(self, lo, hi) end

function Reader:varint() return take_varint(self) end

local function read_text(r, max)
  local n = take(r, width(max))
  if n == nil then return nil end
  if n > max then return outside(r, "text of at most " .. max) end
  return take_bytes(r, n)
end

function Reader:text(max) return read_text(self, max or 255) end

local function read_chars(r, max, alphabet)
  local n = take(r, width(max))
  if n == nil then return nil end
  if n > max then return outside(r, "chars of at most " .. max) end
  local w, out = width(#alphabet - 1), {}
  for i = 1, n do
    local at = take(r, w)
    if at == nil then return nil end
    if at >= #alphabet then return outside(r, "a letter of its alphabet") end
    out[i] = string.sub(alphabet, at + 1, at + 1)
  end
  return table.concat(out)
end

function Reader:chars(max, alphabet) return read_chars(self, max, alphabet) end

function Reader:rest()
  if self.why then return nil end
  return take_bytes(self, (self.total - self.pos) >> 3)
end

function Reader:left_bits() return self.total - self.pos end

function Reader:problem() return self.why end

function bits.reader(s)
  if type(s) ~= "string" then error("bits.reader: give the message's bytes (a string)", 2) end
  return setmetatable({ bytes = s, pos = 0, total = 8 * #s, is_reader = true }, Reader)
end

-- ---- schema ------------------------------------------------------------------------------------

local Schema = {}
Schema.__index = Schema

local KINDS = "uint, int, bool, range, choice, number, varint, text, chars, list, struct"

-- Building errors travel as a table so bits.schema can raise them at the author's line.
local function build_fail(where, text) error({ "bits.schema: " .. where .. ": " .. text }, 0) end

local compile_fields

local function is_whole(v) return type(v) == "number" and tointeger(v) ~= nil end

-- A node for the kind and its numbers a, b, c.
local function compile_kind(where, kind, a, b, c)
  if type(kind) ~= "string" then build_fail(where, "give a kind and its numbers, like { \"range\", 1, 32 }") end
  if kind == "uint" or kind == "int" then
    if not is_whole(a) or a < 1 or a > 32 then build_fail(where, kind .. " needs a number of bits, 1 to 32") end
    return { kind = kind, n = tointeger(a) }
  elseif kind == "bool" then
    return { kind = kind }
  elseif kind == "range" then
    if not is_whole(a) or not is_whole(b) or b < a then build_fail(where, "range needs two whole numbers, low then high") end
    a, b = tointeger(a), tointeger(b)
    if width(b - a) > 32 then build_fail(where, "a range wider than 32 bits; split it, or use varint") end
    return { kind = kind, lo = a, hi = b, n = width(b - a) }
  elseif kind == "choice" then
    if type(a) ~= "table" or #a < 1 then build_fail(where, "choice needs the list of values, like { \"move\", \"resign\" }") end
    local values = {}
    for i = 1, #a do values[i] = a[i] end
    return { kind = kind, values = values, n = width(#values - 1) }
  elseif kind == "number" then
    if type(a) ~= "number" or type(b) ~= "number" or type(c) ~= "number" or not (b > a) or not (c > 0) then
      build_fail(where, "number needs low, high and the step it is rounded to, like { \"number\", -90, 90, 0.001 }")
    end
    local top = floor((b - a) / c + 0.5)
    if not (top < 2 ^ 32) then build_fail(where, "too fine a step for its range (more than 32 bits); use a larger step") end
    top = tointeger(top)
    return { kind = kind, lo = a, hi = b, step = c, top = top, n = width(top) }
  elseif kind == "varint" then
    return { kind = kind }
  elseif kind == "text" then
    if not is_whole(a) or a < 1 then build_fail(where, "text needs its longest length in bytes") end
    return { kind = kind, max = tointeger(a), n = width(tointeger(a)) }
  elseif kind == "chars" then
    if not is_whole(a) or a < 1 or type(b) ~= "string" or #b < 2 then
      build_fail(where, "chars needs its longest length and its alphabet, like { \"chars\", 10, bits.CALLSIGN }")
    end
    return { kind = kind, max = tointeger(a), n = width(tointeger(a)), alphabet = b }
  elseif kind == "list" then
    if not is_whole(a) or a < 1 or type(b) ~= "table" then
      build_fail(where, "list needs its largest count, then the layout of an item")
    end
    local item = compile_kind(where .. " (an item)", b[1], b[2], b[3], b[4])
    return { kind = kind, max = tointeger(a), n = width(tointeger(a)), item = item }
  elseif kind == "struct" then
    if type(a) ~= "table" then build_fail(where, "struct needs a schema, or its list of fields") end
    if getmetatable(a) == Schema then return { kind = kind, fields = a.fields } end
    return { kind = kind, fields = compile_fields(a) }
  end
  build_fail(where, "unknown kind " .. tostring(kind) .. " (" .. KINDS .. ")")
end

compile_fields = function(list)
  if type(list) ~= "table" then error({ "bits.schema: give the list of fields" }, 0) end
  local fields, seen = {}, {}
  for i = 1, #list do
    local f = list[i]
    if type(f) ~= "table" or type(f[1]) ~= "string" then
      error({ fmt("bits.schema: field %d needs a name first, like { \"from\", \"range\", 1, 32 }", i) }, 0)
    end
    if seen[f[1]] then error({ fmt("bits.schema: field '%s' is named twice", f[1]) }, 0) end
    seen[f[1]] = true
    local node = compile_kind(fmt("field %d ('%s')", i, f[1]), f[2], f[3], f[4], f[5])
    node.name = f[1]
    node.optional = f.optional == true
    fields[i] = node
  end
  return fields
end

function bits.schema(list)
  local ok, res = pcall(compile_fields, list)
  if not ok then
    if type(res) == "table" then error(res[1], 2) end
    error(res, 0)
  end
  return setmetatable({ fields = res }, Schema)
end

-- Packing errors travel as a table too, raised by the schema method at its caller's line.
local function pack_fail(text) error({ text }, 0) end

local write_fields

local function write_value(w, node, v, path)
  local k = node.kind
  if k == "uint" or k == "int" or k == "range" then
    local lo, hi
    if k == "uint" then
      lo, hi = 0, (1 << node.n) - 1
    elseif k == "int" then
      lo, hi = -(1 << (node.n - 1)), (1 << (node.n - 1)) - 1
    else
      lo, hi = node.lo, node.hi
    end
    local i = type(v) == "number" and tointeger(v)
    if not i or i < lo or i > hi then pack_fail(fmt("bits: %s must be a whole number from %d to %d (got %s)", path, lo, hi, shown(v))) end
    if k == "range" then
      put(w, node.n, i - lo)
    else
      put(w, node.n, i & ((1 << node.n) - 1))
    end
  elseif k == "bool" then
    if type(v) ~= "boolean" then pack_fail(fmt("bits: %s must be true or false (got %s)", path, shown(v))) end
    put(w, 1, v and 1 or 0)
  elseif k == "choice" then
    for i = 1, #node.values do
      if node.values[i] == v then
        put(w, node.n, i - 1)
        return
      end
    end
    pack_fail(fmt("bits: %s must be one of its choices (got %s)", path, shown(v)))
  elseif k == "number" then
    if type(v) ~= "number" or not (v >= node.lo and v <= node.hi) then
      pack_fail(fmt("bits: %s must be a number from %s to %s (got %s)", path, tostring(node.lo), tostring(node.hi), shown(v)))
    end
    local q = floor((v - node.lo) / node.step + 0.5)
    if q > node.top then q = node.top end
    put(w, node.n, tointeger(q))
  elseif k == "varint" then
    local i = type(v) == "number" and tointeger(v)
    if not i or i < 0 then pack_fail(fmt("bits: %s must be a whole number, 0 or more (got %s)", path, shown(v))) end
    put_varint(w, i)
  elseif k == "text" then
    if type(v) ~= "string" or #v > node.max then
      pack_fail(fmt("bits: %s must be text of at most %d bytes (got %s)", path, node.max, type(v) == "string" and #v .. " bytes" or type(v)))
    end
    put(w, node.n, #v)
    put_bytes(w, v)
  elseif k == "chars" then
    if type(v) ~= "string" or #v > node.max then
      pack_fail(fmt("bits: %s must be text of at most %d letters (got %s)", path, node.max, type(v) == "string" and #v .. " letters" or type(v)))
    end
    local n = width(#node.alphabet - 1)
    put(w, node.n, #v)
    for i = 1, #v do
      local c = string.sub(v, i, i)
      local at = string.find(node.alphabet, c, 1, true)
      if not at then pack_fail(fmt("bits: %s: '%s' is not in its alphabet", path, c)) end
      put(w, n, at - 1)
    end
  elseif k == "list" then
    if type(v) ~= "table" or #v > node.max then
      pack_fail(fmt("bits: %s must be a list of at most %d (got %s)", path, node.max, type(v) == "table" and #v .. " items" or type(v)))
    end
    put(w, node.n, #v)
    for i = 1, #v do write_value(w, node.item, v[i], path .. "[" .. i .. "]") end
  elseif k == "struct" then
    if type(v) ~= "table" then pack_fail(fmt("bits: %s must be a table (got %s)", path, type(v))) end
    write_fields(w, node.fields, v, path .. ".")
  end
end

write_fields = function(w, fields, t, prefix)
  for i = 1, #fields do
    local f = fields[i]
    local v = t[f.name]
    local path = prefix .. f.name
    if f.optional then
      put(w, 1, v ~= nil and 1 or 0)
      if v ~= nil then write_value(w, f, v, path) end
    else
      if v == nil then pack_fail(fmt("bits: %s is missing (mark the field optional = true to leave it out)", path)) end
      write_value(w, f, v, path)
    end
  end
end

local read_fields

local function read_value(r, node)
  local k = node.kind
  if k == "uint" then
    return take(r, node.n)
  elseif k == "int" then
    local v = take(r, node.n)
    if v and v >= (1 << (node.n - 1)) then v = v - (1 << node.n) end
    return v
  elseif k == "range" then
    return read_range(r, node.lo, node.hi)
  elseif k == "bool" then
    local v = take(r, 1)
    if v == nil then return nil end
    return v == 1
  elseif k == "choice" then
    local v = take(r, node.n)
    if v == nil then return nil end
    if v >= #node.values then return outside(r, "a choice") end
    return node.values[v + 1]
  elseif k == "number" then
    local q = take(r, node.n)
    if q == nil then return nil end
    if q > node.top then return outside(r, "a number") end
    local v = node.lo + q * node.step
    if v > node.hi then v = node.hi end
    return v
  elseif k == "varint" then
    return take_varint(r)
  elseif k == "text" then
    return read_text(r, node.max)
  elseif k == "chars" then
    return read_chars(r, node.max, node.alphabet)
  elseif k == "list" then
    local n = take(r, node.n)
    if n == nil then return nil end
    if n > node.max then return outside(r, "a list of at most " .. node.max) end
    local out = {}
    for i = 1, n do
      local v = read_value(r, node.item)
      if v == nil then return nil end
      out[i] = v
    end
    return out
  elseif k == "struct" then
    return read_fields(r, node.fields)
  end
end

read_fields = function(r, fields)
  local t = {}
  for i = 1, #fields do
    local f = fields[i]
    local present = true
    if f.optional then
      local p = take(r, 1)
      if p == nil then return nil end
      present = p == 1
    end
    if present then
      local v = read_value(r, f)
      if v == nil then return nil end
      t[f.name] = v
    end
  end
  return t
end

local function guarded_write(w, fields, t)
  if type(t) ~= "table" then pack_fail("bits: the message must be a table (got " .. type(t) .. ")") end
  write_fields(w, fields, t, "")
end

function Schema:pack(t)
  local w = bits.writer()
  local ok, err = pcall(guarded_write, w, self.fields, t)
  if not ok then error(type(err) == "table" and err[1] or err, 2) end
  return w:finish()
end

function Schema:bits(t)
  local w = bits.writer()
  local ok, err = pcall(guarded_write, w, self.fields, t)
  if not ok then error(type(err) == "table" and err[1] or err, 2) end
  return w.total
end

function Schema:write(w, t)
  if type(w) ~= "table" or not w.is_writer then error("schema:write: give a bits.writer()", 2) end
  local ok, err = pcall(guarded_write, w, self.fields, t)
  if not ok then error(type(err) == "table" and err[1] or err, 2) end
  return w
end

function Schema:read(r)
  if type(r) ~= "table" or not r.is_reader then error("schema:read: give a bits.reader(bytes)", 2) end
  return read_fields(r, self.fields)
end

function Schema:unpack(s)
  if type(s) ~= "string" then return nil, "bits: not a message (got " .. type(s) .. ")" end
  local r = bits.reader(s)
  local t = read_fields(r, self.fields)
  if t == nil then return nil, r.why or "the message does not read" end
  if r.total - r.pos >= 8 then return nil, "the message is longer than its schema: another version of the applet?" end
  return t
end

_G.bits = bits
