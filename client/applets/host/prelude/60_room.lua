-- applet.room: the same applet at two to eight stations doing one thing together. The station
-- that made the room (its maker) numbers every event that changes it, so all stations play the
-- same events in the same order; a station that misses one asks the maker for the whole room.
-- Only moves travel, each with a 16-bit check of the state it was made from. What the room sends
-- by itself is only ever an answer to a message it received, and nothing is sent again.
-- Note for authors: "from" is the callsign the air carries, which nobody vouches for; a member's
-- callsign in a room is not proof of who sent a message.
local applet = applet
local type, pairs, ipairs, tostring, error, pcall = type, pairs, ipairs, tostring, error, pcall
local fmt, upper = string.format, string.upper

local KIND = { invite = 0, accept = 1, decline = 2, move = 3, order = 4, roster = 5, ask = 6, snapshot = 7,
               leave = 8, ping = 9, turn = 10 }
local EVERYONE = "0CQCQCQ"
local INVITE_MS = 1800000

local function own_call()
  local z = rawget(_G, "zevra")
  local me = type(z) == "table" and type(z.me) == "function" and z.me() or nil
  if type(me) == "table" and type(me.callsign) == "string" and me.callsign ~= "" then return upper(me.callsign) end
  return "N0CALL"
end

local function now_ms()
  local z = rawget(_G, "zevra")
  if type(z) == "table" and type(z.time_ms) == "function" then return z.time_ms() end
  return math.floor((applet.__clock and applet.__clock() or 0) * 1000)
end

-- Without the prelude's position: an error raised for the author's line.
local function bare(err) return (tostring(err):gsub("^prelude/[^:]*:%d+: ", "")) end

local function index_of(list, v)
  for i = 1, #list do
    if list[i] == v then return i end
  end
  return nil
end

-- ---- the body pieces ---------------------------------------------------------------------------

local function write_members(w, roster)
  w:uint(3, #roster - 1)
  for i = 2, #roster do w:chars(roster[i], 12, bits.CALLSIGN) end
end

-- The member list with the maker first, or nil.
local function read_members(r, maker)
  local n = r:uint(3)
  if n == nil then return nil end
  local out = { maker }
  for i = 1, n do
    local c = r:chars(12, bits.CALLSIGN)
    if c == nil then return nil end
    out[i + 1] = c
  end
  return out
end

local function write_text(w, s)
  w:bool(s ~= nil)
  if s ~= nil then
    s = tostring(s)
    if #s > 60 then s = s:sub(1, 60) end
    w:text(s, 60)
  end
end

local function read_text(r)
  local has = r:bool()
  if not has then return nil end
  return r:text(60)
end

-- ---- the room ----------------------------------------------------------------------------------

local Room = {}
Room.__index = Room
local current  -- the applet's room
local counter = 0

local function fresh_data(d)
  d = type(d) == "table" and d or {}
  d.id = d.id or 0
  d.seq = d.seq or 0
  d.status = d.status or "idle"
  d.roster = d.roster or {}
  d.seen = d.seen or {}
  d.invited = d.invited or {}
  d.quiet_told = d.quiet_told or {}
  d.waiting = nil
  d.held = {}
  return d
end

local function call(room, name, ...)
  local h = room.def.on and room.def.on[name]
  if type(h) == "function" then return h(...) end
  return nil
end

function Room:is_host() return self.data.host == own_call() end

function Room:host() return self.data.host end

function Room:status() return self.data.status end

function Room:queued() return #self.queue end

function Room:members()
  local out, me = {}, own_call()
  for i, c in ipairs(self.data.roster) do
    out[i] = { call = c, me = c == me, maker = c == self.data.host, seen_ms = self.data.seen[c] }
  end
  return out
end

local function state_check(room)
  if type(room.def.state) ~= "function" then return nil end
  return applet.hash(room.def.state())
end

-- ---- sending -----------------------------------------------------------------------------------

-- The body of an entry: built when first due for a lazy one.
local function entry_body(e)
  if e.body == nil then e.body = e.build() end
  return e.body
end

local function transmit(e)
  local version = false
  if e.version then version = nil end
  return applet.send(e.to, { body = entry_body(e), session = e.session, sequence = e.sequence,
                             state_hash = e.state_hash, version = version })
end

-- Sends at once when nothing waits (and not held back), else queues; a rate refusal queues.
local function send(room, e)
  if #room.queue == 0 and not room.holding then
    local ok, why, code = transmit(e)
    if ok then return true end
    if code ~= "rate" then return nil, why, code end
  end
  room.queue[#room.queue + 1] = e
  return true
end

local function flush(room)
  while #room.queue > 0 do
    local e = room.queue[1]
    local ok, why, code = transmit(e)
    if not ok and code == "rate" then return end
    table.remove(room.queue, 1)
    if not ok then print("applet.room: a message to " .. tostring(e.to) .. " could not go: " .. tostring(why)) end
  end
end

local function body_of(kind, fill)
  local w = bits.writer()
  w:uint(4, KIND[kind])
  if fill then fill(w) end
  return w:finish()
end

local function send_kind(room, to, kind, session, fill, extra)
  local e = { to = to, session = session, body = body_of(kind, fill) }
  if extra then
    for k, v in pairs(extra) do e[k] = v end
  end
  return send(room, e)
end

-- Nobody, one callsign, or everyone; one station may be left out.
local function recipients(room, leave_out)
  local me, list = own_call(), {}
  for _, c in ipairs(room.data.roster) do
    if c ~= me and c ~= leave_out then list[#list + 1] = c end
  end
  if #list == 0 then return nil end
  if #list == 1 then return list[1] end
  return EVERYONE
end

local function live_invites(room)
  local n, t = 0, now_ms()
  for c, at in pairs(room.data.invited) do
    if t - at < INVITE_MS then n = n + 1 else room.data.invited[c] = nil end
  end
  return n
end

-- ---- ending, membership ------------------------------------------------------------------------

local function end_room(room, why, tell)
  local d = room.data
  d.status = "ended"
  d.ended_why = why
  d.held = {}
  d.waiting = nil
  d.own = nil
  if tell then call(room, "ended", why) end
end

local function membership_diff(room, old, new)
  local me = own_call()
  for _, c in ipairs(new) do
    if c ~= me and not index_of(old, c) then call(room, "joined", c) end
  end
  for _, c in ipairs(old) do
    if c ~= me and not index_of(new, c) then call(room, "left", c) end
  end
end

-- At the maker: the next number for a membership change, told to the others.
local function numbered_change(room, leave_out)
  local d = room.data
  d.seq = d.seq + 1
  d.last_mover = nil
  local to = recipients(room, leave_out)
  if not to then return true end
  local roster = d.roster
  return send_kind(room, to, "roster", d.id, function(w) write_members(w, roster) end, { sequence = d.seq })
end

local function send_snapshot(room, to)
  local d, def = room.data, room.def
  local ok, body = pcall(function()
    local w = bits.writer()
    w:uint(4, KIND.snapshot)
    write_members(w, d.roster)
    local get = def.snapshot_state or def.state
    local st = nil
    if type(get) == "function" then st = get() end
    w:bool(st ~= nil)
    if st ~= nil then
      if def.snapshot then
        def.snapshot:write(w, st)
      else
        w:rest(json.encode(st))
      end
    end
    return w:finish()
  end)
  if not ok then
    print("applet.room: the room could not be sent: " .. bare(body))
    return nil, bare(body), "failed"
  end
  return send(room, { to = to, session = d.id, sequence = d.seq, body = body })
end

function Room:ask_state()
  local d = self.data
  if not d.host or d.host == own_call() then return nil, "nobody to ask", "failed" end
  local ok, why, code = send_kind(self, d.host, "ask", d.id)
  if not ok then return nil, why, code end
  d.waiting = true
  return true
end

-- Calls the handler; unless it took the matter, the maker sends the room, a member asks for it.
local function out_of_step(room, from, why)
  if call(room, "out_of_step", from, why) == true then return true end
  if room:is_host() then
    send_snapshot(room, from)
  elseif not room.data.waiting then
    room:ask_state()
  end
  return false
end

-- ---- invitations -------------------------------------------------------------------------------

local function new_id()
  counter = counter + 1
  return util.crc32(own_call() .. ":" .. now_ms() .. ":" .. counter .. ":" .. tostring({})) % 65535 + 1
end

function Room:invite(callsign, setup)
  if type(callsign) ~= "string" or callsign == "" then error("room:invite: give the station's callsign", 2) end
  callsign = upper(callsign)
  local d, me = self.data, own_call()
  if d.status == "joining" then return nil, "wait until this station has joined", "busy" end
  if (d.status == "live" or d.status == "inviting") and d.host ~= me then
    return nil, "only " .. tostring(d.host) .. ", who made the room, invites", "failed"
  end
  if d.status ~= "live" and d.status ~= "inviting" then
    d.id = new_id()
    d.host = me
    d.setup = setup or {}
    d.seq = 0
    d.roster = { me }
    d.seen = {}
    d.invited = {}
    d.quiet_told = {}
    d.last_mover = nil
    d.status = "inviting"
  end
  if #d.roster + live_invites(self) >= self.max then return nil, "the room is full", "failed" end
  if index_of(d.roster, callsign) then return nil, callsign .. " is in the room already", "failed" end
  local fresh = d.status == "inviting"
  local def = self.def
  local body = body_of("invite", function(w)
    w:uint(3, self.max - 1)
    w:bool(fresh)
    if def.setup then def.setup:write(w, d.setup) end
  end)
  local ok, why, code = send(self, { to = callsign, session = d.id, body = body, version = true })
  if ok then
    d.invited[callsign] = now_ms()
    return true
  end
  if #d.roster == 1 and live_invites(self) == 0 then d.status = "idle" end
  return nil, why, code
end

function Room:invites()
  local out, t = {}, now_ms()
  local keep = {}
  for _, inv in ipairs(self.pending) do
    if t - inv.at_ms < INVITE_MS then
      keep[#keep + 1] = inv
      out[#out + 1] = inv
    end
  end
  self.pending = keep
  return out
end

local function find_invite(room, from)
  from = upper(tostring(from))
  for i, inv in ipairs(room:invites()) do
    if inv.from == from then return inv, i end
  end
  return nil
end

local function drop_invite(room, inv)
  for i, v in ipairs(room.pending) do
    if v == inv then
      table.remove(room.pending, i)
      return
    end
  end
end

function Room:accept(from)
  local inv = find_invite(self, from)
  if not inv then return nil, "no invitation from " .. tostring(from), "failed" end
  local d = self.data
  if d.status == "live" or d.status == "joining" then return nil, "leave the room first", "busy" end
  if d.status == "inviting" then return nil, "withdraw your own invitations first", "busy" end
  if inv.unreadable then return nil, "the invitation does not read: " .. inv.unreadable, "failed" end
  local ok, why, code = send_kind(self, inv.from, "accept", inv.id)
  if not ok then
    inv.problem = why
    return nil, why, code
  end
  drop_invite(self, inv)
  d.id, d.host, d.setup = inv.id, inv.from, inv.setup
  d.seen = { [inv.from] = now_ms() }
  d.invited, d.quiet_told, d.held, d.waiting, d.own, d.last_mover = {}, {}, {}, nil, nil, nil
  self.max = inv.max
  if inv.fresh then
    d.roster = { inv.from, own_call() }
    d.seq = 1
    d.status = "live"
    call(self, "start", d.setup, inv.from)
  else
    d.roster = {}
    d.seq = 0
    d.status = "joining"
  end
  return true
end

function Room:decline(from, why)
  local inv = find_invite(self, from)
  if not inv then return nil, "no invitation from " .. tostring(from), "failed" end
  local ok, err, code = send_kind(self, inv.from, "decline", inv.id, function(w) write_text(w, why) end)
  if not ok then
    inv.problem = err
    return nil, err, code
  end
  drop_invite(self, inv)
  return true
end

local function invitation_arrived(room, from, msg, r)
  local d = room.data
  for _, inv in ipairs(room:invites()) do
    if inv.from == from and inv.id == msg.session then return end
  end
  if msg.session == d.id and (d.status == "live" or d.status == "joining") then return end
  local inv = { from = from, id = msg.session, version_ok = msg.version_ok ~= false, at_ms = now_ms() }
  local max = r:uint(3)
  local fresh = r:bool()
  inv.max = (max or 1) + 1
  inv.fresh = fresh == true
  if room.def.setup then
    inv.setup = room.def.setup:read(r)
  else
    inv.setup = {}
  end
  if max == nil or fresh == nil or inv.setup == nil then inv.unreadable = r:problem() or "the message does not read" end
  local keep = {}
  for _, v in ipairs(room.pending) do
    if v.from ~= from then keep[#keep + 1] = v end
  end
  keep[#keep + 1] = inv
  room.pending = keep
  local answer = call(room, "invite", from, inv.setup, inv)
  if answer == true then
    room:accept(from)
  elseif answer == false then
    room:decline(from, "no thanks")
  end
end

-- ---- leaving, dropping, pings ------------------------------------------------------------------

function Room:leave(why)
  local d, me = self.data, own_call()
  if d.status == "idle" or d.status == "ended" then return true end
  if d.host == me then
    local t = now_ms()
    for c, at in pairs(d.invited) do
      if t - at < INVITE_MS then send_kind(self, c, "leave", d.id, function(w) write_text(w, why) end) end
    end
    local to = recipients(self)
    if to then send_kind(self, to, "leave", d.id, function(w) write_text(w, why) end) end
  elseif d.host then
    send_kind(self, d.host, "leave", d.id, function(w) write_text(w, why) end)
  end
  end_room(self, why or "left", false)
  return true
end

function Room:drop(callsign, why)
  local d = self.data
  if d.host ~= own_call() then return nil, "only the room's maker drops a member", "failed" end
  callsign = upper(tostring(callsign))
  local i = index_of(d.roster, callsign)
  if not i or i == 1 then return nil, callsign .. " is not a member", "failed" end
  table.remove(d.roster, i)
  local ok, err, code = numbered_change(self)
  send_kind(self, callsign, "leave", d.id, function(w) write_text(w, why or "dropped") end)
  call(self, "left", callsign)
  if #d.roster == 1 and live_invites(self) == 0 then end_room(self, "everyone else left", true) end
  return ok, err, code
end

function Room:ping(callsign)
  local to = callsign and upper(callsign) or self.data.host
  if not to or to == own_call() then return nil, "nobody to ask", "failed" end
  return send_kind(self, to, "ping", self.data.id, function(w) w:bool(false) end)
end

-- ---- moves -------------------------------------------------------------------------------------

local function move_writer(room, move)
  if room.def.move then
    local w = bits.writer()
    room.def.move:write(w, move)
    return w
  end
  if type(move) ~= "string" then error("room:move: give the move's bytes, or a move schema in the room", 0) end
  return nil
end

local function write_move(room, w, move)
  if room.def.move then
    room.def.move:write(w, move)
  else
    w:rest(move)
  end
end

local function read_move(room, r)
  if room.def.move then return room.def.move:read(r) end
  return r:rest()
end

-- The "order" body: player and next only in a room of more than two.
local function order_body(room, player, move)
  local d = room.data
  local w = bits.writer()
  w:uint(4, KIND.order)
  if #d.roster > 2 then
    w:uint(3, (index_of(d.roster, player) or 1) - 1)
    local nxt = type(room.def.waiting_for) == "function" and room.def.waiting_for() or nil
    local at = nxt and index_of(d.roster, upper(nxt))
    w:bool(at ~= nil)
    if at then w:uint(3, at - 1) end
  end
  write_move(room, w, move)
  return w:finish()
end

function Room:move(move)
  local d = self.data
  if d.status ~= "live" then return nil, "the room is not under way", "failed" end
  if d.waiting then return nil, "waiting for the room from " .. tostring(d.host), "busy" end
  local ok, err = pcall(move_writer, self, move)
  if not ok then error(bare(err), 2) end
  local check = state_check(self)
  local me = own_call()
  if d.host == me then
    d.seq = d.seq + 1
    d.last_mover = me
    local to = recipients(self)
    if not to then return true end
    -- Queued and built when first due: by then this station has played the move, and whose turn
    -- comes next is known.
    self.queue[#self.queue + 1] = { to = to, session = d.id, sequence = d.seq, state_hash = check,
                                    build = function() return order_body(self, me, move) end }
    return true
  end
  local w = bits.writer()
  w:uint(4, KIND.move)
  write_move(self, w, move)
  local sent, why, code = send(self, { to = d.host, session = d.id, sequence = d.seq + 1, state_hash = check,
                                       body = w:finish() })
  if not sent then return nil, why, code end
  d.seq = d.seq + 1
  d.own = d.seq
  return true
end

-- At the maker: a member's move.
local function member_move(room, from, msg, r)
  local d = room.data
  if msg.sequence == d.seq and d.last_mover == from then return end
  local move = read_move(room, r)
  local why
  if move == nil then
    why = "a move that does not read here: " .. tostring(r:problem())
  elseif msg.sequence ~= d.seq + 1 then
    why = fmt("its move was for number %s, the room is at %d", tostring(msg.sequence), d.seq)
  elseif type(room.def.state) == "function" and msg.state_hash ~= nil and msg.state_hash ~= state_check(room) then
    why = "its state differs from the room's"
  elseif type(room.def.check) == "function" then
    local legal, reason = room.def.check(from, move)
    if not legal then why = reason or "not allowed now" end
  end
  if why then
    out_of_step(room, from, why)
    return
  end
  d.seq = msg.sequence
  d.last_mover = from
  local check = state_check(room)
  local at = #room.queue + 1
  room.holding = true
  local ok, err = pcall(call, room, "move", from, move)
  room.holding = false
  if not ok then error(err, 0) end
  local to = recipients(room, from)
  if to then
    table.insert(room.queue, at, { to = to, session = d.id, sequence = msg.sequence, state_hash = check,
                                   body = order_body(room, from, move) })
  end
  if at == 1 then flush(room) end
end

-- ---- events at a member ------------------------------------------------------------------------

local play_held

-- Plays one event in number; false when it could not be played.
local function play(room, ev)
  local d, me = room.data, own_call()
  local r = bits.reader(ev.body)
  r:uint(4)
  if ev.kind == "roster" then
    local list = read_members(r, d.host)
    if list == nil then
      out_of_step(room, d.host, "a member list that does not read")
      return false
    end
    d.seq = ev.seq
    if not index_of(list, me) then
      end_room(room, "dropped from the room", true)
      return false
    end
    local old = d.roster
    d.roster = list
    membership_diff(room, old, list)
    return true
  end
  local player, nxt = d.host, nil
  local readable = true
  if #d.roster > 2 then
    local p = r:uint(3)
    local has = r:bool()
    local n = has and r:uint(3) or nil
    if p == nil or has == nil or (has and n == nil) then
      readable = false
    else
      player = d.roster[p + 1]
      nxt = n and d.roster[n + 1] or nil
      readable = player ~= nil
    end
  end
  local move = readable and read_move(room, r) or nil
  if move == nil then
    out_of_step(room, d.host, "a move that does not read here")
    return false
  end
  d.seq = ev.seq
  if type(room.def.state) == "function" and ev.hash ~= nil and ev.hash ~= state_check(room) then
    out_of_step(room, d.host, "the room's state differs from ours")
    return false
  end
  d.seen[player] = now_ms()
  d.quiet_told[player] = nil
  call(room, "move", player, move)
  if ev.everyone and not ev.echo and nxt == me then
    local b = ev.body
    local turn = string.char((b:byte(1) & 0x0F) | (KIND.turn << 4)) .. b:sub(2)
    send(room, { to = EVERYONE, session = d.id, sequence = ev.seq, state_hash = ev.hash, body = turn })
  end
  return true
end

local function member_event(room, ev)
  local d = room.data
  if d.status ~= "live" or ev.seq == nil then return end
  if d.waiting then
    d.held[#d.held + 1] = ev
    return
  end
  if ev.seq <= d.seq then
    if d.own and ev.seq == d.own then
      local mine = false
      if ev.kind == "order" and #d.roster > 2 then
        local r = bits.reader(ev.body)
        r:uint(4)
        local p = r:uint(3)
        mine = p ~= nil and d.roster[p + 1] == own_call()
      end
      d.own = nil
      if not mine then
        d.seq = d.seq - 1
        out_of_step(room, d.host, "our move was not played by the room")
      end
    end
    return
  end
  d.own = nil
  if ev.seq > d.seq + 1 then
    d.held[#d.held + 1] = ev
    out_of_step(room, d.host, fmt("event %d arrived, %d was expected: one is missing", ev.seq, d.seq + 1))
    if not d.waiting then
      d.held = {}
      d.seq = ev.seq
    end
    return
  end
  play(room, ev)
end

play_held = function(room)
  local d = room.data
  table.sort(d.held, function(a, b) return a.seq < b.seq end)
  while #d.held > 0 and d.status == "live" do
    local ev = table.remove(d.held, 1)
    if ev.seq > d.seq then
      if ev.seq > d.seq + 1 then
        table.insert(d.held, 1, ev)
        out_of_step(room, d.host, fmt("event %d arrived, %d was expected: one is missing", ev.seq, d.seq + 1))
        if not d.waiting then
          d.held = {}
          d.seq = ev.seq
        end
        return
      end
      if not play(room, ev) then return end
    end
  end
end

local function snapshot_arrived(room, msg, r)
  local d, def = room.data, room.def
  local seq = msg.sequence or 0
  if seq < d.seq and not d.waiting and not (d.own and seq < d.own) then return end
  local list = read_members(r, d.host)
  local has = list and r:bool()
  local st
  local problem
  if list == nil or has == nil then
    problem = r:problem() or "the message does not read"
  elseif has then
    if def.snapshot then
      st = def.snapshot:read(r)
      if st == nil then problem = r:problem() or "the message does not read" end
    else
      local text = r:rest()
      local why
      st, why = json.decode(text or "")
      if st == nil then problem = why end
    end
  end
  if problem then
    out_of_step(room, d.host, "the room's state does not read here: " .. tostring(problem))
    return
  end
  local was = d.status
  local old = d.roster
  d.roster = list
  d.seq = seq
  d.status = "live"
  d.own = nil
  d.waiting = nil
  if not index_of(list, own_call()) then
    end_room(room, "not let into the room", true)
    return
  end
  if was == "joining" then
    call(room, "start", d.setup, d.host)
  else
    membership_diff(room, old, list)
  end
  if has then call(room, "snapshot", d.host, st) end
  play_held(room)
end

-- ---- routing -----------------------------------------------------------------------------------

local KIND_NAME = {}
for name, code in pairs(KIND) do KIND_NAME[code] = name end

local function stranger_answer(room, from, msg, kind)
  if msg.to ~= EVERYONE and (kind == "accept" or kind == "move" or kind == "ask") then
    send_kind(room, from, "leave", msg.session, function(w) write_text(w, "that room has ended") end)
  end
end

function Room:receive(from, msg)
  if msg.session == nil then return false end
  from = upper(tostring(from))
  local r = bits.reader(msg.body or "")
  local kind = KIND_NAME[r:uint(4) or -1]
  if not kind then return true end
  local d, me = self.data, own_call()
  if kind == "invite" then
    invitation_arrived(self, from, msg, r)
    return true
  end
  if kind == "leave" then
    for _, inv in ipairs(self:invites()) do
      if inv.from == from and inv.id == msg.session then
        drop_invite(self, inv)
        call(self, "withdrawn", from)
        return true
      end
    end
  end
  local is_host = d.host == me
  local member = index_of(d.roster, from) ~= nil or (d.status == "joining" and from == d.host)
  local invited = is_host and d.invited[from] ~= nil and now_ms() - d.invited[from] < INVITE_MS
  if msg.session ~= d.id or d.status == "idle" or d.status == "ended" or not (member or invited) then
    stranger_answer(self, from, msg, kind)
    return true
  end
  d.seen[from] = now_ms()
  d.quiet_told[from] = nil
  if kind == "ping" then
    if r:bool() == false then send_kind(self, from, "ping", d.id, function(w) w:bool(true) end) end
    return true
  end
  if is_host then
    if not member then
      -- an invited station that is not a member yet
      d.invited[from] = nil
      if kind == "accept" then
        if #d.roster >= self.max then
          send_kind(self, from, "leave", d.id, function(w) write_text(w, "the room is full") end)
          return true
        end
        d.roster[#d.roster + 1] = from
        d.status = "live"
        if #d.roster == 2 then
          call(self, "start", d.setup, from)
        else
          call(self, "joined", from)
        end
        numbered_change(self, from)
        if #d.roster > 2 then send_snapshot(self, from) end
      elseif kind == "decline" or kind == "leave" then
        call(self, "declined", from, read_text(r))
        if #d.roster == 1 and live_invites(self) == 0 then end_room(self, from .. " declined", true) end
      elseif kind == "move" or kind == "ask" then
        send_kind(self, from, "leave", d.id, function(w) write_text(w, "your answer to the invitation did not arrive") end)
      end
      return true
    end
    if kind == "leave" then
      table.remove(d.roster, index_of(d.roster, from))
      numbered_change(self)
      call(self, "left", from)
      if #d.roster == 1 and live_invites(self) == 0 then end_room(self, "everyone else left", true) end
    elseif kind == "move" then
      member_move(self, from, msg, r)
    elseif kind == "ask" then
      send_snapshot(self, from)
    end
    return true
  end
  -- at a member: only the maker orders the room; a turn from any member counts
  if from ~= d.host and kind ~= "turn" then return true end
  if kind == "leave" then
    end_room(self, read_text(r) or (from .. " ended the room"), true)
  elseif kind == "snapshot" then
    snapshot_arrived(self, msg, r)
  elseif kind == "order" or kind == "roster" or kind == "turn" then
    member_event(self, { kind = kind == "turn" and "order" or kind, seq = msg.sequence, hash = msg.state_hash,
                         body = msg.body, echo = kind == "turn", everyone = msg.to == EVERYONE })
  end
  return true
end

-- The member the room waits for, reported once when it has been quiet too long.
function Room:check_quiet()
  local d, def = self.data, self.def
  if d.status ~= "live" or type(def.waiting_for) ~= "function" then return end
  local who = def.waiting_for()
  if type(who) ~= "string" then return end
  who = upper(who)
  if who == own_call() or not index_of(d.roster, who) or d.quiet_told[who] then return end
  local t = now_ms()
  if not d.seen[who] then d.seen[who] = t end
  local quiet = (def.quiet or 600) * 1000
  if t - d.seen[who] >= quiet then
    d.quiet_told[who] = true
    call(self, "quiet", who, math.floor((t - d.seen[who]) / 1000))
  end
end

-- The invitations waiting here, drawn in a ui column: who invites, what stands in the way, and
-- the buttons that answer.
function Room:invite_buttons(c, describe)
  if type(c) ~= "table" then error("room:invite_buttons: give a ui.column", 2) end
  local busy = self.data.status == "inviting" or self.data.status == "joining" or self.data.status == "live"
  for _, inv in ipairs(self:invites()) do
    local line
    if type(describe) == "function" and inv.setup ~= nil then line = describe(inv.setup, inv.from) end
    c:text(type(line) == "string" and line or inv.from .. " invites you.")
    if inv.unreadable then
      c:hint("It does not read here: their copy of this applet differs.", { tone = "warn" })
    elseif not inv.version_ok then
      c:hint("Their copy of this applet has other rules.")
    end
    if busy then c:hint("Leave this room, or withdraw your invitations, to accept.") end
    if inv.problem then c:hint("Not sent: " .. tostring(inv.problem), { tone = "warn" }) end
    local r = c:row(2)
    if r:button("Accept", { key = "room.accept." .. inv.from, enabled = not busy and not inv.unreadable }) then
      self:accept(inv.from)
    end
    if r:button("Decline", { key = "room.decline." .. inv.from }) then self:decline(inv.from) end
  end
end

-- ---- making the room ---------------------------------------------------------------------------

function applet.room(def, saved)
  if type(def) ~= "table" then error("applet.room: give its definition, a table", 2) end
  local max = def.max or 2
  max = type(max) == "number" and math.tointeger(max)
  if not max or max < 2 or max > 8 then error("applet.room: max is 2 to 8 stations", 2) end
  if def.on ~= nil and type(def.on) ~= "table" then error("applet.room: on is a table of handlers", 2) end
  if current then
    for _, t in ipairs(current.timers) do t:cancel() end
    if current.heard then current.heard.off() end
  end
  local room = setmetatable({ def = def, max = max, data = fresh_data(saved), queue = {},
                              pending = {}, timers = {} }, Room)
  room.timers[1] = applet.every(0.5, function() flush(room) end)
  room.timers[2] = applet.every(30, function() room:check_quiet() end)
  -- A member heard on the air is not quiet, whatever the room heard from it.
  local z = rawget(_G, "zevra")
  if type(z) == "table" and type(z.on) == "function" then
    room.heard = z.on("heard", function(e)
      local call = type(e) == "table" and e.callsign
      if type(call) ~= "string" then return end
      call = upper(call)
      local d = room.data
      if index_of(d.roster, call) then
        d.seen[call] = now_ms()
        d.quiet_told[call] = nil
      end
    end)
  end
  current = room
  return room
end

-- Every applet message: the room's first, then the applet's own receive. A session number
-- belongs to the room while there is one.
function applet.__receive(from, msg)
  if current then
    if current:receive(from, msg) then return end
    if msg.session ~= nil then return end
  end
  local receive = rawget(applet, "receive")
  if type(receive) == "function" then receive(from, msg) end
end
