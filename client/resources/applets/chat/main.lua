-- Chat: the station's chat lines, newest last, and a line to type to the station named by the
-- "to" argument. Only what the operator typed and sent with Enter goes out.
applet.title = "Chat"
applet.menu = "Messages"

local MAX_LINES = 512
local lines = {}
local to = ""
local typed = ""
local serial = 0

local function add_line(from, dst, text, mine)
  serial = serial + 1
  lines[#lines + 1] = { key = tostring(serial), who = from or "?", to = dst, text = text or "", mine = mine,
                        time_ms = zevra.time_ms() }
  if #lines > MAX_LINES then table.remove(lines, 1) end
end

zevra.on("chat", function(ev)
  add_line(ev.from, ev.to, ev.text, false)
end)

function applet.opened(args)
  if args and type(args.to) == "string" then to = args.to end
end

function applet.draw(w, h)
  local gap = 8
  local head = (to ~= "" and ("Chat with " .. to)) or "Open the chat on a station to write to it"
  ui.label(gap, gap, head, { role = "strong" })
  local top = gap + ui.line_h("strong") + gap
  local input_h = ui.control_h()
  local list_h = h - top - input_h - 2 * gap
  if list_h > 16 then
    ui.line_log(gap, top, w - 2 * gap, list_h, lines, { key = "lines", empty = "No chat lines yet." })
  end
  local y = h - input_h - gap
  local text, _, submitted = ui.input(gap, y, w - 2 * gap, input_h, typed,
                                      { key = "typed", placeholder = "Type a line and press Enter", focus = true })
  typed = text
  if submitted and typed ~= "" and to ~= "" then
    if zevra.send_chat(to, typed) then
      local me = zevra.me().callsign
      add_line(me ~= "" and me or "me", to, typed, true)
      typed = ""
    end
  end
end
