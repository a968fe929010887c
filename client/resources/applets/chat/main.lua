-- Chat: the station's chat lines, oldest first, as the client's record of them holds them (read
-- when the window opens and again whenever its newest line changes, so each line shows once,
-- own lines included, and lines heard while the window was closed are there), and a line to type
-- to the station named by the "to" argument or typed in the To field. Only what the operator
-- typed and sent with Enter goes out; a send that is refused says why.
applet.title = "Chat"
applet.menu = "Messages"

local lines = {}
local newest = nil
local to = ""
local to_typed = ""
local typed = ""
local said = ""

-- The newest line's identity: a change means the record changed.
local function mark_of(r)
  if not r then return "" end
  return tostring(r.id) .. ":" .. tostring(r.time_ms) .. ":" .. tostring(r.mine) .. ":" .. (r.text or "")
end

local function reload(rows)
  lines = {}
  local n = #rows
  for i = n, 1, -1 do
    local r = rows[i]
    if r.text and r.text ~= "" then
      local key = r.id ~= 0 and ((r.mine and "o" or "h") .. tostring(r.id)) or ("p" .. tostring(r.time_ms) .. ":" .. tostring(n - i))
      lines[#lines + 1] = { key = key, who = r.from ~= "" and r.from or "?", to = r.to, text = r.text, mine = r.mine,
                            time_ms = r.time_ms }
    end
  end
end

-- Reads the record again when its newest line is not the one last read.
local function refresh()
  local ok, up = pcall(zevra.connected)
  if not ok or not up then return end
  local top = zevra.messages(1)[1]
  local mark = mark_of(top)
  if mark == newest then return end
  newest = mark
  reload(zevra.messages())
end

local function upper(s) return (s:gsub("%l", string.upper)) end

zevra.on("chat", function() newest = nil end)

function applet.opened(args)
  if args and type(args.to) == "string" then to = upper(args.to) end
  newest = nil
end

function applet.draw(w, h)
  refresh()
  local gap = 8
  local ch = ui.control_h()
  local top = gap
  if to ~= "" then
    ui.label(gap, gap, "Chat with " .. to, { role = "strong" })
    if ui.button(w - gap - 90, gap, 90, ch, "Other station", { key = "other" }) then
      to_typed = to
      to = ""
    end
    top = gap + math.max(ui.line_h("strong"), ch) + gap
  else
    ui.label(gap, gap + 4, "To:", { role = "strong" })
    local text, _, done = ui.input(gap + 40, gap, math.min(200, w - 2 * gap - 40), ch, to_typed,
                                   { key = "to", placeholder = "callsign", chars = "callsign", max = 15 })
    to_typed = upper(text)
    if done and to_typed ~= "" then
      to = to_typed
      said = ""
    end
    top = gap + ch + gap
  end
  local said_h = said ~= "" and (ui.line_h("body") + 4) or 0
  local input_h = ch
  local list_h = h - top - input_h - said_h - 2 * gap
  if list_h > 16 then
    ui.line_log(gap, top, w - 2 * gap, list_h, lines, { key = "lines", empty = "No chat lines yet." })
  end
  if said ~= "" then ui.label(gap, h - input_h - gap - said_h, said, { tone = "warn" }) end
  local y = h - input_h - gap
  local text, changed, submitted = ui.input(gap, y, w - 2 * gap, input_h, typed,
                                            { key = "typed", placeholder = "Type a line and press Enter", focus = true })
  typed = text
  if changed then said = "" end
  if submitted and typed ~= "" then
    if to == "" then
      said = "Not sent: type the station to write to in the To field first."
    else
      local ok, why = zevra.send_chat(to, typed)
      if ok then
        typed = ""
        said = ""
        newest = nil
      else
        said = "Not sent: " .. (why or "the client refused the line") .. "."
      end
    end
  end
end
