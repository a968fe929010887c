-- ui.column: a layout cursor that keeps the running y, so an applet stacks controls without
-- counting pixels; rows split the width into cells. Widgets drawn through it are identified at the
-- author's line (this script's source name starts with "prelude/").
local ui = rawget(_G, "ui")
if type(ui) ~= "table" then return end

local type, pairs, floor, max, min, error, setmetatable = type, pairs, math.floor, math.max, math.min, error, setmetatable
local fmt = string.format

local Column, Row = {}, {}
Column.__index = Column
Row.__index = function(_, k) return Row[k] or Column[k] end

-- The options handed to a ui control: a copy without the names the cursor handles itself.
local function pass(opts, extra_skip)
  if opts == nil then return nil end
  local t = type(opts)
  if t == "string" then return opts end
  if t ~= "table" then error("options must be a table or a key string", 3) end
  local out = {}
  for k, v in pairs(opts) do
    if k ~= "w" and k ~= "h" and k ~= "fill" and k ~= extra_skip then out[k] = v end
  end
  return out
end

local function field(opts, name)
  if type(opts) == "table" then return opts[name] end
  return nil
end

local function moved(c)
  if c._hook then c._hook(c) end
end

function ui.column(x, y, w, opts)
  if type(x) ~= "number" or type(y) ~= "number" or type(w) ~= "number" then
    error("ui.column(x, y, w [, opts]): x, y and w must be numbers", 2)
  end
  if opts ~= nil and type(opts) ~= "table" then error("ui.column: opts must be a table", 2) end
  local c = setmetatable({ _x = x, _y = y, _w = w, _gap = ui.gap() }, Column)
  if opts then
    if type(opts.gap) == "number" then c._gap = opts.gap end
    if type(opts.bottom) == "number" then
      c._bottom = opts.bottom
    elseif type(opts.h) == "number" then
      c._bottom = y + opts.h
    end
  end
  return c
end

function Column:x() return self._x end
function Column:y() return self._y end
function Column:width() return self._w end

function Column:gap(px)
  self._y = self._y + (type(px) == "number" and px or self._gap)
  moved(self)
end

function Column:rest()
  if not self._bottom then error("rest(): give ui.column a bottom ({ bottom = y } or { h = height })", 2) end
  return self._x, self._y, self._w, max(0, self._bottom - self._y)
end

-- Where a control goes: x, y, width; natural is the control's own width when it has one.
function Column:_place(opts, natural)
  local w = field(opts, "w")
  if type(w) ~= "number" then
    w = self._w
    if natural and not field(opts, "fill") then w = min(natural, self._w) end
  end
  return self._x, self._y, w
end

function Column:_advance(h, no_gap)
  self._y = self._y + h + (no_gap and 0 or self._gap)
  moved(self)
end

function Row:_place(opts)
  self._used = self._used + 1
  local cell = self._cells[self._used]
  if not cell then error(fmt("row has only %d cells", #self._cells), 3) end
  local w = field(opts, "w")
  return cell.x, self._top, type(w) == "number" and w or cell.w
end

function Row:_advance(h)
  if h > self._tallest then self._tallest = h end
  local p = self._parent
  p._y = self._top + self._tallest + p._gap
  moved(p)
end

-- The height of a control that takes what is left.
local function grow_h(c, opts)
  local h = field(opts, "h")
  if type(h) == "number" then return h end
  local ch = ui.control_h()
  local bottom = c._bottom or (c._parent and c._parent._bottom)
  if bottom then return max(4 * ch, bottom - c:y()) end
  return 4 * ch
end

function Column:block(h, opts)
  if type(h) ~= "number" then error("block(h): h must be a number", 2) end
  local x, y, w = self:_place(opts)
  self:_advance(h)
  return x, y, w, h
end

function Column:section(title)
  local x, y, w = self:_place(nil)
  local h = ui.section(x, y, w, title)
  self:_advance(h, true)
  return h
end

function Column:label(text, opts)
  local in_row = self._cells ~= nil
  local x, y, w = self:_place(opts)
  local role = field(opts, "role")
  local lh = ui.line_h(role)
  local o = pass(opts)
  if type(o) == "string" then o = { key = o } end
  o = o or {}
  if in_row or type(field(opts, "w")) == "number" then o.w = w end
  local ch = ui.control_h()
  if in_row then y = y + floor((ch - lh) / 2) end
  local width = ui.label(x, y, text, o)
  self:_advance(in_row and ch or lh)
  return width
end

local function paragraph(name)
  return function(self, text, opts)
    local x, y, w = self:_place(opts)
    local h = ui[name](x, y, w, text, pass(opts))
    self:_advance(h)
    return h
  end
end
Column.text = paragraph("text")
Column.hint = paragraph("hint")

function Column:kv(label, value, opts)
  local x, y, w = self:_place(opts)
  local lw = field(opts, "label_w")
  if type(lw) ~= "number" then lw = 120 end
  lw = floor(min(lw, w / 2))
  local h = ui.kv(x, y, w, lw, label, value, pass(opts, "label_w"))
  self:_advance(h)
  return h
end

function Column:notice(tone, title, body)
  local x, y, w = self:_place(nil)
  local h = ui.notice(x, y, w, tone, title, body)
  self:_advance(h)
  return h
end

function Column:progress(value, label, opts)
  local x, y, w = self:_place(opts)
  local h = field(opts, "h")
  if type(h) ~= "number" then h = ui.control_h() end
  ui.progress(x, y, w, h, value, label)
  self:_advance(h)
end

function Column:button(label, opts)
  local x, y, w = self:_place(opts, ui.button_w(label))
  local ch = ui.control_h()
  local clicked = ui.button(x, y, w, ch, label, pass(opts))
  self:_advance(ch)
  return clicked
end

function Column:checkbox(label, value, opts)
  local x, y, w = self:_place(opts, ui.checkbox_w(label))
  local ch = ui.control_h()
  local v, changed = ui.checkbox(x, y, w, ch, label, value, pass(opts))
  self:_advance(ch)
  return v, changed
end

function Column:input(text, opts)
  local x, y, w = self:_place(opts)
  local ch = ui.control_h()
  local t, changed, submitted = ui.input(x, y, w, ch, text, pass(opts))
  self:_advance(ch)
  return t, changed, submitted
end

function Column:slider(value, lo, hi, opts)
  local x, y, w = self:_place(opts)
  local ch = ui.control_h()
  local v, changed = ui.slider(x, y, w, ch, value, lo, hi, pass(opts))
  self:_advance(ch)
  return v, changed
end

function Column:radio(options, selected, opts)
  local x, y, w = self:_place(opts)
  local rh = field(opts, "row_h")
  if type(rh) ~= "number" then rh = ui.control_h() end
  local o = pass(opts)
  if type(o) == "string" then o = { key = o } end
  o = o or {}
  o.row_h = rh
  local h = rh * (type(options) == "table" and #options or 0)
  local s, changed = ui.radio(x, y, w, h, options, selected, o)
  self:_advance(h)
  return s, changed
end

function Column:tabs(labels, active, opts)
  local x, y, w = self:_place(opts)
  local ch = ui.control_h()
  local a, changed = ui.tabs(x, y, w, ch, labels, active, pass(opts))
  self:_advance(ch)
  return a, changed
end

function Column:dropdown(options, selected, opts)
  local x, y, w = self:_place(opts)
  local ch = ui.control_h()
  local s, changed = ui.dropdown(x, y, w, ch, options, selected, pass(opts))
  self:_advance(ch)
  return s, changed
end

function Column:textarea(text, opts)
  local h = grow_h(self, opts)
  local x, y, w = self:_place(opts)
  local t, changed = ui.textarea(x, y, w, h, text, pass(opts))
  self:_advance(h)
  return t, changed
end

function Column:sheet(columns, rows, opts)
  local h = grow_h(self, opts)
  local x, y, w = self:_place(opts)
  local a, b, c = ui.sheet(x, y, w, h, columns, rows, pass(opts))
  self:_advance(h)
  return a, b, c
end

function Column:list(items, selected, opts)
  local h = grow_h(self, opts)
  local x, y, w = self:_place(opts)
  local s, changed = ui.list(x, y, w, h, items, selected, pass(opts))
  self:_advance(h)
  return s, changed
end

function Column:text_view(text, opts)
  local h = grow_h(self, opts)
  local x, y, w = self:_place(opts)
  ui.text_view(x, y, w, h, text, pass(opts))
  self:_advance(h)
end

function Column:row(n)
  local weights
  if type(n) == "number" then
    if n < 1 or n ~= floor(n) then error("row(n): n must be a whole number from 1", 2) end
    weights = {}
    for i = 1, n do weights[i] = 1 end
  elseif type(n) == "table" and #n > 0 then
    weights = n
    for i = 1, #n do
      if type(n[i]) ~= "number" or n[i] <= 0 then error("row(n): n is a count or a list of weights", 2) end
    end
  else
    error("row(n): n is a count or a list of weights", 2)
  end
  local total = 0
  for i = 1, #weights do total = total + weights[i] end
  local room = self._w - self._gap * (#weights - 1)
  local cells, x, used = {}, self._x, 0
  for i = 1, #weights do
    local cw = i < #weights and floor(room * weights[i] / total) or (room - used)
    cells[i] = { x = x, w = cw }
    used = used + cw
    x = x + cw + self._gap
  end
  return setmetatable({ _parent = self, _top = self._y, _used = 0, _tallest = 0, _gap = self._gap, _cells = cells,
                        _x = self._x, _w = self._w, _y = self._y, _bottom = self._bottom }, Row)
end

function Row:skip()
  self._used = self._used + 1
  if not self._cells[self._used] then error(fmt("row has only %d cells", #self._cells), 2) end
end

function Row:y() return self._top end

function Row:gap() error("gap: a row has no gap of its own; call it on the column", 2) end

function Row:row() error("rows do not nest; use r:column() for a stack inside a cell", 2) end

function Row:rest() error("rest(): a row has no rest; call it on the column", 2) end

function Row:column()
  self._used = self._used + 1
  local cell = self._cells[self._used]
  if not cell then error(fmt("row has only %d cells", #self._cells), 2) end
  local row = self
  local c = setmetatable({ _x = cell.x, _y = self._top, _w = cell.w, _gap = self._gap, _bottom = self._bottom }, Column)
  c._hook = function(col)
    local used = max(0, col._y - row._top - row._gap)
    row:_advance(used)
  end
  return c
end

