-- Chat: the station's chat lines, oldest first, as the client's record of them holds them (read
-- when the window opens and again whenever its newest line changes or an own line's fate may
-- have, so each line shows once, own lines included, and lines heard while the window was
-- closed are there), and a line to type
-- to the station named by the "to" argument or typed in the To field. Each own line says how it
-- fares (waiting, sent, acknowledged, not sent). Only what the operator typed and sent with Enter
-- goes out; a send that the client or the station refuses says why.
--
-- It keeps running with its window closed (the background right): the heard lines the operator
-- has not seen count on its icon and the tray's chat cell, and each new one is told in a toast.
applet.title = "Chat"
applet.menu = "Messages"
applet.asks = { "background" }

local lines = {}
local newest = nil
-- Own lines whose fate is still open, and when the record was last read for them: an outbox
-- row can change (bound, acknowledged) with no newer line and no event of its own.
local open_fates = 0
local read_at = 0
local to = ""
local to_typed = ""
local typed = ""
local said = ""
-- The newest heard line the operator has seen (its key), and the newest told in a toast; nil
-- until the record is first read, when everything already there counts as seen.
local seen = nil
local told = nil
local unread = 0
local divider = ""
local drawn = false

-- The newest line's identity: a change means the record changed.
local function mark_of(r)
  if not r then return "" end
  return tostring(r.id) .. ":" .. tostring(r.time_ms) .. ":" .. tostring(r.mine) .. ":" .. tostring(r.state) ..
    ":" .. tostring(r.acked) .. ":" .. (r.text or "")
end

local function key_of(r, n, i)
  if r.id ~= 0 then return (r.mine and "o" or "h") .. tostring(r.id) end
  return "p" .. tostring(r.time_ms) .. ":" .. tostring(n - i)
end

-- What became of an own line, from its outbox row.
local function fate(r)
  if r.acked then return { label = "acknowledged", tone = "ok", tip = "The station it went to acknowledged it." } end
  local s = r.state
  if s == "failed" or s == "expired" then
    return { label = "not sent", tone = "alert", tip = "It did not go out; the Mail window's Waiting to send says why." }
  elseif s == "sent" then
    return { label = "sent", tone = "normal", tip = "It went on the air; no acknowledgement yet." }
  end
  return { label = "waiting", tone = "muted", tip = "Waiting for its turn on the air." }
end

local rows_heard = {}
-- Heard lines that came as events before the record was first read (their keys).
local live = {}

local function reload(rows)
  lines = {}
  rows_heard = {}
  open_fates = 0
  read_at = zevra.now()
  local n = #rows
  for i = n, 1, -1 do
    local r = rows[i]
    if r.text and r.text ~= "" then
      local key = key_of(r, n, i)
      local line = { key = key, who = r.from ~= "" and r.from or "?", to = r.to, text = r.text, mine = r.mine,
                     time_ms = r.time_ms }
      if r.mine then
        line.mark = fate(r)
        if line.mark.label == "waiting" or line.mark.label == "sent" then open_fates = open_fates + 1 end
      end
      lines[#lines + 1] = line
      if not r.mine then rows_heard[#rows_heard + 1] = line end
    end
  end
end

-- The heard lines newer than the key (all of them when it is not among them), newest last.
local function heard_after(key)
  local out = {}
  for i = #rows_heard, 1, -1 do
    if rows_heard[i].key == key then break end
    table.insert(out, 1, rows_heard[i])
  end
  return out
end

local function count()
  unread = #heard_after(seen)
  applet.attention(unread)
end

-- Reads the record again when its newest line is not the one last read, or a second on while an
-- own line's fate is open; counts and tells what came in since.
local own_call = nil
local function refresh()
  local ok, up = pcall(zevra.connected)
  if not ok or not up then return end
  -- Own lines read before the station's callsign was known take it once it is: read them again.
  local got, me = pcall(zevra.me)
  if got and type(me) == "table" and me.callsign ~= own_call then
    own_call = me.callsign
    newest = nil
  end
  local top = zevra.messages(1)[1]
  local mark = mark_of(top)
  if mark == newest and not (open_fates > 0 and zevra.now() - read_at >= 1) then return end
  local rows, loaded = zevra.messages()
  -- Until the station's list is in, what is there already is shown but is not news.
  if seen == nil and not loaded then
    reload(rows)
    return
  end
  newest = mark
  reload(rows)
  local last = rows_heard[#rows_heard]
  if seen == nil then
    -- Lines heard live before this first read are news; the rest of the record is not. A line
    -- without the station's id came as an event after the station's list was read (the list
    -- replaces every heard line), even when its event reaches the applet after this read.
    seen = ""
    for i = #rows_heard, 1, -1 do
      if not live[rows_heard[i].key] and rows_heard[i].key:sub(1, 1) == "h" then
        seen = rows_heard[i].key
        break
      end
    end
    told = seen
    live = {}
  end
  if not drawn then
    for _, l in ipairs(heard_after(told)) do
      pcall(applet.notify, { title = "Chat from " .. l.who, body = l.text, kind = "message", key = l.who })
    end
  end
  told = last and last.key or told
  count()
end

local function upper(s) return (s:gsub("%l", string.upper)) end

zevra.on("chat", function(ev)
  newest = nil
  local id = type(ev) == "table" and type(ev.id) == "number" and math.tointeger(ev.id) or nil
  if seen == nil and id and id > 0 then live["h" .. tostring(id)] = true end
end)
zevra.on("link", function() newest = nil end)
-- An own line's fate changes with its outbox row.
zevra.on("tx", function() newest = nil end)

function applet.tick()
  -- Whether the window showed in the last frame: a line it lists is no news.
  drawn = applet.in_view()
  refresh()
end

function applet.opened(args)
  if args and type(args.to) == "string" then to = upper(args.to) end
  if args and type(args.notify_key) == "string" and args.notify_key ~= "" then to = upper(args.notify_key) end
  newest = nil
end

-- Why a send did not go, in the operator's words.
local function refusal(why, code)
  if code == "offline" then return "Not sent: the client is not connected to the station." end
  if code == "rate" then return "Not sent: too many lines in a short time; wait a moment and press Enter again." end
  return "Not sent: " .. (why or "the client refused the line") .. "."
end

function applet.draw(w, h)
  refresh()
  -- Drawn: what the window lists is seen, and the first of it that was new is marked.
  if not drawn and unread > 0 then
    local fresh = heard_after(seen)
    divider = fresh[1] and fresh[1].key or ""
  end
  drawn = true
  local last = rows_heard[#rows_heard]
  if last then seen = last.key; told = last.key end
  if unread > 0 then count() end
  local gap = 8
  local ch = ui.control_h()
  local top = gap
  if to ~= "" then
    ui.label(gap, gap, "Chat with " .. to, { role = "strong" })
    local bw = ui.button_w("Other station")
    if ui.button(w - gap - bw, gap, bw, ch, "Other station", { key = "other" }) then
      -- The field opens empty and takes the keys: what is typed is the new station, whole.
      to_typed = ""
      to = ""
      said = ""
    end
    top = gap + math.max(ui.line_h("strong"), ch) + gap
  else
    ui.label(gap, gap + 4, "To:", { role = "strong" })
    local text, _, done = ui.input(gap + 40, gap, math.min(200, w - 2 * gap - 40), ch, to_typed,
                                   { key = "to", placeholder = "callsign", chars = "callsign", max = 15,
                                     focus = to_typed == "" })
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
    ui.line_log(gap, top, w - 2 * gap, list_h, lines, { key = "lines", empty = "No chat lines yet.", divider = divider })
  end
  if said ~= "" then ui.label(gap, h - input_h - gap - said_h, said, { tone = "warn" }) end
  local y = h - input_h - gap
  -- An empty To field asks for the keys; the line asks once a station is chosen or typed there,
  -- so Tab out of the To field lands here.
  local text, changed, submitted = ui.input(gap, y, w - 2 * gap, input_h, typed,
                                            { key = "typed", placeholder = "Type a line and press Enter",
                                              focus = to ~= "" or to_typed ~= "" })
  typed = text
  if changed then said = "" end
  if submitted and typed ~= "" then
    -- The station the To field shows is the one written to, however the operator left the field
    -- (Enter, Tab or a click on the line).
    local dest = to ~= "" and to or to_typed
    if dest == "" then
      said = "Not sent: type the station to write to in the To field first."
    else
      local line = typed
      local ok, why, code = zevra.send_chat(dest, typed, function(_, err)
        if err then
          said = "Not sent: the station refused it (" .. tostring(err) .. ")."
          -- The refused line is no longer shown as sent: it comes back to be sent again.
          if typed == "" then typed = line end
        end
        newest = nil
      end)
      if ok then
        to = dest
        typed = ""
        said = ""
        divider = ""
        newest = nil
      else
        if code == "callsign" then
          -- Back in the To field, as typed, to be mended; the line stays.
          to = ""
          to_typed = dest
        end
        said = refusal(why, code)
      end
    end
  end
end
